/*
 * Supplies the settings screen with its language, version and address values, and turns its
 * requests into UI actions instead of navigating itself. init fills the observables and then
 * follows the manager configuration until onClose. A language change goes to storage first, then
 * to the observable, and last to the version service.
 */
#include "app/shared/modules/more_settings/common_more_settings_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/device/device_model.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace app {

namespace {
// The accepted language values, used both for what storage returns and for what the user picks.
bool isLanguageValue(const QString& value) {
  return value == QLatin1String("system") || value == QLatin1String("zh") || value == QLatin1String("en");
}
}  // namespace

CommonMoreSettingsController::CommonMoreSettingsController() : userModel_(UserModel::instance()) {}

void CommonMoreSettingsController::init() {
  initLanguageValue();
  initManagerAddressVisibility();
}

// The listener captures this, so it is cancelled before the base class closes.
void CommonMoreSettingsController::onClose() {
  managerAddressWorker_.cancel();
  BaseController::onClose();
}

// Anything unknown or empty counts as "system": a stored "fr" shows as "system", and storage
// itself is not rewritten.
QString CommonMoreSettingsController::mapStorageLanguageToDropdownValue(const QString& stored) {
  return isLanguageValue(stored) ? stored : QStringLiteral("system");
}

void CommonMoreSettingsController::initLanguageValue() {
  languageValue.set(mapStorageLanguageToDropdownValue(AppVersionStorage::getLanguage()));
}

// The value is read once up front, and the listener handles later changes. Without a configuration
// at this moment, the address stays hidden and nothing is listened to.
void CommonMoreSettingsController::initManagerAddressVisibility() {
  updateManagerAddressVisibility();
  if (ManagerConfig* config = ManagerConfig::instance()) {
    managerAddressWorker_ = config->showManagerAddressInHome.listen([this](const bool&) {
      updateManagerAddressVisibility();
    });
  }
}

// Reads the configuration again instead of taking the listener's argument, so the first read and
// later changes follow one rule: no configuration means hidden.
void CommonMoreSettingsController::updateManagerAddressVisibility() {
  ManagerConfig* config = ManagerConfig::instance();
  shouldShowManagerAddress.set(config != nullptr && config->showManagerAddressInHome.value());
}

QString CommonMoreSettingsController::userAgreementTitle() const { return i18n::tr(QStringLiteral("serviceAgreement")); }

// Version "1.2.3" gives "v1.2.3". A missing user model, another kind of device model or an unset
// version leaves just "v".
QString CommonMoreSettingsController::currentVersionText() const {
  QString version;
  if (userModel_ != nullptr) {
    if (auto* device = dynamic_cast<DeviceModel*>(userModel_->deviceModel())) {
      version = device->appVersion.value_or(QString());
    }
  }
  return QStringLiteral("v") + version;
}

// Prefers the history of the registered manager; without one, a temporary history object is asked
// instead.
QString CommonMoreSettingsController::lastConnectionHost() const {
  QString address;
  if (auto manager = kit::Locator::instance().find<YarvManager>()) {
    address = manager->history().getLastConnection();
  } else {
    address = ConnectionHistoryManager().getLastConnection();
  }
  // Cuts at the first colon, so "host:8443" becomes "host"; an address without a colon is returned
  // whole.
  const qsizetype colon = address.indexOf(u':');
  return colon < 0 ? address : address.left(colon);
}

void CommonMoreSettingsController::requestAccountSecurity() {
  emitUiAction(appbase::UiActionType::accountSettingNavigateToAccountSecurity);
}
void CommonMoreSettingsController::requestNetworkSpace() {
  emitUiAction(appbase::UiActionType::moreSettingsNavigateToNetworkSpace);
}
void CommonMoreSettingsController::requestFeedback() {
  emitUiAction(appbase::UiActionType::moreSettingsNavigateToFeedback);
}

QUrl CommonMoreSettingsController::buildUserAgreementUrl() { return CommonAgreementCheckbox::userAgreementUrl(); }
QUrl CommonMoreSettingsController::buildPrivacyPolicyUrl() { return CommonAgreementCheckbox::privacyPolicyUrl(); }

// The URL is passed on percent-encoded, which is plain ASCII, so turning the bytes into a string
// loses nothing.
void CommonMoreSettingsController::openUserServiceAgreement() {
  emitUiAction(appbase::UiActionType::commonOpenExternalUrl, QString::fromUtf8(buildUserAgreementUrl().toEncoded()));
}
void CommonMoreSettingsController::openPrivacyPolicy() {
  emitUiAction(appbase::UiActionType::commonOpenExternalUrl, QString::fromUtf8(buildPrivacyPolicyUrl().toEncoded()));
}

// An unknown value is ignored here, unlike on reading, so a bad choice leaves the current language
// alone.
void CommonMoreSettingsController::changeLanguage(const QString& value) {
  if (!isLanguageValue(value)) {
    return;
  }
  // "system" goes through the same setter, which removes the key.
  AppVersionStorage::setLanguage(value);
  languageValue.set(value);
  if (auto service = AppVersionService::instance()) {
    // The call takes no language argument, so the new value must already be in storage. Without
    // the service, the choice is still stored and shown.
    service->applyStoredLanguage();
  }
}

// Waits for the handler, so a caller awaiting this task continues only after the logout call has
// finished.
kit::Task<void> CommonMoreSettingsController::performLogout() {
  co_await BaseLogoutHandler::logout(std::nullopt, LogoutType::normal);
}

}  // namespace app
