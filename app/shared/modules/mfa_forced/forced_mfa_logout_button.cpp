/*
 * Wraps a one-item button set whose tap opens a warning dialog and starts a logout only after a
 * clear yes. The requested height only selects the button variant; the widget does not set its own
 * size from it. The confirmation is a coroutine that waits for the dialog's answer.
 */
#include "app/shared/modules/mfa_forced/forced_mfa_logout_button.h"

#include <QVBoxLayout>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/variants/mbutton_set_variants.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace app {

std::string ForcedMfaLogoutButton::variantForHeight(int height) {
  return height >= 44 ? "secondary-outline" : "secondary-outline-h36";
}

ForcedMfaLogoutButton::ForcedMfaLogoutButton(int height, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant(variantForHeight(height));
  tolm::MButtonSetDataItem item;
  item.semanticIdentifier = "mfa.forced.logout";
  item.text = i18n::tr(QStringLiteral("logout")).toStdString();
  props.data = {item};
  // The set holds a single item, so the index is ignored.
  props.onItemTap = [this](int) { auto started = confirmAndLogout(); };
  set_ = new tolm::MButtonSet(props, this);
  layout->addWidget(set_);
}

ForcedMfaLogoutButton::~ForcedMfaLogoutButton() { alive_.reset(); }

kit::Task<void> ForcedMfaLogoutButton::confirmAndLogout() {
  std::weak_ptr<bool> alive = alive_;
  appui::NoticeShowOptions options;
  options.type = appui::NoticeType::warning;
  options.showCancel = true;
  options.semanticIdentifier = QStringLiteral("mfa.forced.logout.dialog");
  options.cancelSemanticIdentifier = QStringLiteral("mfa.forced.logout.dialog.cancel");
  options.confirmSemanticIdentifier = QStringLiteral("mfa.forced.logout.dialog.confirm");
  const auto answer = co_await appui::NoticeDialog::show(this, QStringLiteral("logoutWarning"),
                                                         QStringLiteral("logout"), options);
  // Only an explicit true goes on. A cancel that answers false and a dialog closed without an
  // answer (an empty optional) both stop here.
  if (answer != std::optional(true)) co_return;
  // The page may be gone by now; the logout does not need it.
  auto done = co_await BaseLogoutHandler::logout(std::nullopt, LogoutType::normal);
  (void)done;
  (void)alive;
}

}  // namespace app
