/*
 * Builds a modal with two buttons, whose texts depend on whether the account must set up a method
 * or verify one. The static show wraps it in a dialog and waits until that closes; close ends the
 * dialog from any widget inside it. The widget does not close itself: the continue button only
 * runs the callback, and the logout button only starts the logout.
 */
#include "app/shared/modules/mfa_forced/mfa_gate_prompt_dialog.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace app {

MfaGatePromptDialog::MfaGatePromptDialog(ForcedMfaMode mode, std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), mode_(mode), onContinue_(std::move(onContinue)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Chooses the title, the body and the label of the second button; the layout and the identifiers
  // are the same in both modes.
  const bool setup = mode == ForcedMfaMode::setup;
  tolm::MButtonSetProps buttons;
  buttons.variant = tolm::mbutton_set::getTolmVariant("pair-end");
  tolm::MButtonSetDataItem logout;
  logout.semanticIdentifier = "account.mfa.gate.logout";
  logout.text = i18n::tr(QStringLiteral("logout")).toStdString();
  tolm::MButtonSetDataItem go;
  go.semanticIdentifier = "account.mfa.gate.continue";
  go.text = i18n::tr(setup ? QStringLiteral("goBind") : QStringLiteral("goVerify")).toStdString();
  // The order matters: onItemTap tells the buttons apart by index, 0 for logout and anything else
  // for continue. Swapping the items without changing the handler would swap their actions.
  buttons.data = {logout, go};
  buttons.onItemTap = [this](int index) {
    if (index == 0) {
      // The prompt stays; the logout leads to the login page, which replaces it.
      auto started = BaseLogoutHandler::logout(std::nullopt, LogoutType::normal);
    } else if (onContinue_) {
      // The prompt is still open when this runs, so the callback has to see to closing it, for
      // instance through close.
      onContinue_();
    }
  };
  tolm::MModalProps props;
  props.variant = tolm::mmodal::getTolmVariant("icon-modal");
  props.icon = "warning";
  props.iconColor = "color.semantic.type_fg.warning";
  props.title = i18n::tr(setup ? QStringLiteral("mfaForceBindTitle") : QStringLiteral("mfaForceVerifyTitle")).toStdString();
  props.titleSemanticIdentifier = "account.mfa.gate.dialog.title";
  props.bodyText = i18n::tr(setup ? QStringLiteral("mfaForceBindDesc") : QStringLiteral("mfaForceVerifyDesc")).toStdString();
  props.bodyTextSemanticIdentifier = "account.mfa.gate.dialog.message";
  props.footerWidget = new tolm::MButtonSet(buttons);
  props.width = 320;
  layout->addWidget(new tolm::MModal(props));
}

void MfaGatePromptDialog::keyPressEvent(QKeyEvent* event) {
  // The system back action does not dismiss the gate.
  if (event->key() == Qt::Key_Escape) {
    // Accepting the event keeps Escape from reaching the enclosing dialog. This goes together with
    // barrierDismissible being false in show: each blocks one way of dismissing the prompt.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

kit::Task<void> MfaGatePromptDialog::show(ForcedMfaMode mode, std::function<void()> onContinue, QWidget* context) {
  auto route = appui::showMModal(
      [mode, onContinue](QWidget*) -> QWidget* { return new MfaGatePromptDialog(mode, onContinue); }, context,
      {.barrierDismissible = false, .onCancel = {}, .semanticIdentifier = QStringLiteral("account.mfa.gate.dialog")});
  co_await std::move(route);
}

// Passes an empty value, since show waits only for the closing and returns no answer.
bool MfaGatePromptDialog::close(QWidget* inside) { return appui::closeEnclosingDialog(inside, QVariant()); }

}  // namespace app
