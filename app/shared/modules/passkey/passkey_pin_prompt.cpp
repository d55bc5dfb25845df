/*
 * Asks for a passkey PIN in a modal dialog and passes it, or none, to a callback. The function
 * from passkeyPinPrompt starts ask, which builds the card, waits for the dialog to close and then
 * calls done. The card's handlers and the waiting coroutine share the typed text through one
 * shared pointer, because the input field is emptied before the dialog closes.
 */
#include "app/shared/modules/passkey/passkey_pin_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace app {

namespace {

// The title and the callback are taken by value because they are needed across the wait.
kit::Task<void> ask(std::string title, std::function<void(std::optional<std::string>)> done) {
  auto entered = std::make_shared<std::optional<std::string>>();
  auto builder = [title, entered](QWidget*) -> QWidget* {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("account.passkey.pin.card"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#account\\.passkey\\.pin\\.card{background:#FFFFFF;border-radius:16px;}"));
    card->setFixedWidth(appui::DialogWidthUtil::resolveStandardDialogWidth());
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* heading = new QLabel(QString::fromStdString(title));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size:16px;font-weight:600;color:#111827;"));
    layout->addWidget(heading);
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(63);
    edit->setFixedHeight(40);
    edit->setPlaceholderText(i18n::tr("passkeyPinPlaceholder"));
    // A screen reader names the field by its hint.
    edit->setAccessibleName(edit->placeholderText());
    appui::setSemanticsIdentifier(edit, QStringLiteral("account.passkey.pin.input"));
    edit->setStyleSheet(QStringLiteral("QLineEdit{border:1px solid #D1D5DB;border-radius:8px;padding:0 10px;}"
                                       "QLineEdit:focus{border:1px solid #2F6BFF;}"));
    layout->addWidget(edit);
    tolm::MButtonSetDataItem cancel, ok;
    cancel.semanticIdentifier = "account.passkey.pin.cancel";
    cancel.text = i18n::tr("cancel").toStdString();
    ok.semanticIdentifier = "account.passkey.pin.confirm";
    ok.text = i18n::tr("confirm").toStdString();
    tolm::MButtonSetProps props;
    props.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
    props.data = {cancel, ok};
    // The buttons and the Return key all end here. Confirming an empty field leaves entered unset,
    // so the dialog closes as confirmed but the caller still gets none.
    auto finish = [card, edit, entered](bool confirmed) {
      if (confirmed && !edit->text().isEmpty()) *entered = edit->text().toStdString();
      // The text is copied out first, then the field is emptied so the PIN doesn't linger in the
      // widget.
      edit->clear();
      appui::closeEnclosingDialog(card, confirmed);
    };
    // The index follows the order in props.data: 0 is cancel, 1 is confirm.
    props.onItemTap = [finish](int index) { finish(index == 1); };
    QObject::connect(edit, &QLineEdit::returnPressed, card, [finish] { finish(true); });
    layout->addWidget(new tolm::MButtonSet(props));
    return card;
  };
  appui::ShowModalOptions options;
  options.semanticIdentifier = QStringLiteral("account.passkey.pin.dialog");
  auto shown = appui::showMModal(builder, nullptr, options);
  const QVariant answer = co_await shown;
  std::optional<std::string> pin;
  // Any answer but an exact true, such as a cancel, leaves pin as none.
  if (appui::isExactlyTrue(answer)) pin = std::move(*entered);
  // The builder holds the same pointer, and a moved-from optional still counts as set, so the
  // shared value is cleared explicitly.
  entered->reset();
  done(std::move(pin));
}

}  // namespace

// The PIN arrives through done, not as a return value.
platform::PinPrompt passkeyPinPrompt() {
  return [](const std::string& title, std::function<void(std::optional<std::string>)> done) {
    auto running = ask(title, std::move(done));
  };
}

}  // namespace app
