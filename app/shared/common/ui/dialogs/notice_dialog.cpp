/*
 * Builds an icon card with one or two buttons and reports which was tapped. NoticeDialog::show
 * copies its options into props, opens the dialog through showMModal and converts the route's
 * result to an optional bool. The constructor resolves labels, identifiers and icon from those
 * props and builds the footer before the card that takes it. A tap closes the enclosing dialog
 * with true or false and then, on a confirmation, calls onConfirm; onCancel is left to the modal
 * route.
 */
#include "app/shared/common/ui/dialogs/notice_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"

namespace appui {

NoticeIcon noticeIcon(NoticeType type) {
  switch (type) {
    case NoticeType::success:
      return {"success", "color.semantic.type_fg.success"};
    case NoticeType::warning:
      return {"warning", "color.semantic.type_fg.warning"};
    case NoticeType::error:
      return {"error", std::nullopt};
  }
  // Reached only by a value outside the enumerators.
  return {"warning", std::nullopt};
}

namespace {
std::optional<std::string> stdText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}
}  // namespace

NoticeDialog::NoticeDialog(NoticeDialogProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("common.notice.dialog"));
  const QString cancelLabel = translate(QStringLiteral("cancel"));

  std::vector<DialogButton> buttons;
  // The order matters to onTap: cancel, when shown, is index 0 and confirm index 1; without
  // cancel, confirm is index 0.
  if (showsCancel()) {
    buttons.push_back({derivedIdentifier("cancel"), cancelLabel, tolm::MButtonStatus::normal});
  }
  buttons.push_back({derivedIdentifier("confirm"), confirmLabel(),
                     props_.loading ? tolm::MButtonStatus::loading : tolm::MButtonStatus::normal});
  const bool withCancel = showsCancel();
  // With two buttons, index 0 gives false and index 1 true. With a single button any index means
  // confirm.
  auto onTap = [this, withCancel](int index) {
    const bool confirm = !withCancel || index == 1;
    // Copied out first, because closing may destroy this dialog and props_ with it. From the close
    // on, only local values are used.
    auto onConfirm = props_.onConfirm;
    // The close comes before the callback, so a dialog or page that onConfirm opens isn't the one
    // popped.
    closeEnclosingDialog(this, QVariant(confirm));
    if (confirm && onConfirm) {
      onConfirm();
    }
  };
  QWidget* footer = nullptr;
  if (withCancel) {
    footer = dialogButtonSet("pair-end", buttons, onTap);
  } else {
    // One confirm button in a box 272 px wide at most (a narrow window leaves less), right-aligned.
    footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    QWidget* set = dialogButtonSet("primary-end", buttons, onTap);
    set->setMaximumWidth(272);
    set->setSizePolicy(QSizePolicy::Expanding, set->sizePolicy().verticalPolicy());
    row->addWidget(set, 1);
  }

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("icon-modal");
  card.theme = &tolm::tolmTheme();
  // Title and message are text keys and go through translate before they reach the card.
  card.title = translate(props_.title).toStdString();
  if (props_.showIcon) {
    const NoticeIcon icon = noticeIcon(props_.type);
    card.icon = icon.icon;
    // Without a colour token the card's icon colour stays unset, as for the error type.
    if (icon.colorToken) card.iconColor = *icon.colorToken;
  }
  card.bodyIsText = true;
  card.bodyText = translate(props_.message).toStdString();
  card.bodyTextSemanticIdentifier = stdText(derivedIdentifier("message"));
  card.footerWidget = footer;
  card.width = DialogWidthUtil::resolveStandardDialogWidth(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);
}

// An explicit showCancel wins. Otherwise an error has just the confirm button, while success and
// warning have both: showCancel = true on an error gives two buttons.
bool NoticeDialog::showsCancel() const { return props_.showCancel.value_or(props_.type != NoticeType::error); }

QString NoticeDialog::confirmLabel() const {
  // A caller's confirmText is looked up like the other texts, so a text key can be passed here
  // too.
  if (props_.confirmText) {
    return translate(*props_.confirmText);
  }
  return translate(props_.type == NoticeType::error ? QStringLiteral("know") : QStringLiteral("confirm"));
}

// An identifier set for the part itself wins, then the base plus suffix: a base of "logout" gives
// "logout.cancel" for the cancel button. With neither there is none. A suffix other than "message"
// and "cancel" is treated as "confirm".
std::optional<QString> NoticeDialog::derivedIdentifier(const QString& suffix) const {
  const std::optional<QString>* explicitId = suffix == QLatin1String("message")  ? &props_.messageSemanticIdentifier
                                             : suffix == QLatin1String("cancel") ? &props_.cancelSemanticIdentifier
                                                                                 : &props_.confirmSemanticIdentifier;
  // An explicit but empty identifier is returned as it is and not replaced by a derived one; for
  // the buttons, dialogButtonSet then leaves it out.
  if (*explicitId) {
    return *explicitId;
  }
  if (props_.semanticIdentifier) {
    return *props_.semanticIdentifier + "." + suffix;
  }
  return std::nullopt;
}

namespace {
// Only a bool result becomes an answer; Escape and other closes without a result give nullopt.
kit::Task<std::optional<bool>> answer(kit::Task<QVariant> route) {
  QVariant result = co_await route;
  co_return dialogAnswer(result);
}
}  // namespace

kit::Task<std::optional<bool>> NoticeDialog::show(QWidget* context, const QString& message, const QString& title,
                                                  NoticeShowOptions options) {
  // options.semanticIdentifier isn't copied here, since it names the host. A dialog opened this
  // way therefore has no base to derive from, and its parts carry only the identifiers given
  // explicitly.
  NoticeDialogProps props;
  props.title = title;
  props.message = message;
  props.type = options.type;
  props.showIcon = options.showIcon;
  props.confirmText = options.confirmText;
  props.showCancel = options.showCancel;
  props.loading = options.loading;
  props.onConfirm = options.onConfirm;
  props.messageSemanticIdentifier = options.messageSemanticIdentifier;
  props.cancelSemanticIdentifier = options.cancelSemanticIdentifier;
  props.confirmSemanticIdentifier = options.confirmSemanticIdentifier;
  auto route = showMModal([props](QWidget*) -> QWidget* { return new NoticeDialog(props); }, context,
                          {.barrierDismissible = options.barrierDismissible,
                           .onCancel = options.onCancel,
                           .semanticIdentifier = options.semanticIdentifier});
  return answer(std::move(route));
}

}  // namespace appui
