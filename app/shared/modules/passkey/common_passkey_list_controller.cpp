/*
 * Keeps the user's passkey list and this device's stored credentials in step. refreshList loads
 * the user info and bound devices, then syncLocalCredentials deletes local credentials of the
 * account that the loaded list no longer has. Adding and deleting a passkey both end in a refresh
 * and then ask the screen to redraw through UI actions. The coroutines hold a shared pointer to
 * the controller, so it must be owned by a shared_ptr, and it survives a screen closed during a
 * wait.
 */
#include "app/shared/modules/passkey/common_passkey_list_controller.h"

#include <QVariantMap>

#include <set>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_device_list.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/passkey/web_authn_util.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

using appbase::UiActionType;

CommonPasskeyListController::CommonPasskeyListController(CommonPasskeyListServices services)
    : services_(std::move(services)) {}

// An injected service wins over the one in the locator. The result may be null, so callers check
// it; the same goes for the two getters below.
UserModel* CommonPasskeyListController::userModel() const {
  if (services_.userModel) return services_.userModel.get();
  return kit::Locator::instance().find<UserModel>().get();
}
UserService* CommonPasskeyListController::userService() const {
  if (services_.userService) return services_.userService.get();
  return kit::Locator::instance().find<UserService>().get();
}
DeviceService* CommonPasskeyListController::deviceService() const {
  if (services_.deviceService) return services_.deviceService.get();
  return kit::Locator::instance().find<DeviceService>().get();
}

// Starts the first load without waiting for it; progress shows through loading and loadFailed.
void CommonPasskeyListController::init() { auto started = refreshList(); }

// A missing user service, a failed load and an exception all end with loadFailed set, and loading
// is cleared in each case. Nothing is thrown to the caller.
kit::Task<void> CommonPasskeyListController::refreshList() {
  auto self = shared_from_this();
  loadFailed.set(false);
  loading.set(true);
  try {
    UserService* users = userService();
    bool ok = false;
    if (users != nullptr) {
      auto loaded = users->getUserInfo();
      ok = co_await loaded;
    }
    if (ok) {
      if (DeviceService* devices = deviceService()) {
        auto listed = devices->getBindingDeviceList();
        co_await listed;
      }
      // Runs only after a successful load, since it deletes whatever the list lacks: with a stale
      // or empty list it could remove credentials that are still valid.
      auto synced = syncLocalCredentials();
      co_await synced;
    } else {
      loadFailed.set(true);
    }
  } catch (...) {
    loadFailed.set(true);
  }
  loading.set(false);
}

kit::Task<void> CommonPasskeyListController::syncLocalCredentials() {
  auto self = shared_from_this();
  auto reading = WebAuthnUtil::getLocalCredentials(WebAuthnUtil::domain());
  const std::vector<LocalCredential> local = co_await reading;
  if (local.empty()) co_return;
  UserModel* model = userModel();
  if (model == nullptr) co_return;
  std::set<QString> listed;
  for (const auto& passkey : model->passkeys.value()) {
    if (!passkey.credentialid().empty()) listed.insert(QString::fromStdString(passkey.credentialid()));
  }
  const QString accountId = model->accountId.trimmed();
  // Without an account id no credential can be matched to its owner, so nothing is deleted.
  if (accountId.isEmpty()) co_return;
  for (const LocalCredential& credential : local) {
    // The raw key id is turned into Base64 text to compare with the ids in the model and in the
    // login storage.
    const QString id = QString::fromLatin1(credential.keyId.toBase64());
    // Credentials still listed stay, and so do those that belong to another account on the same
    // device.
    if (listed.contains(id) || WebAuthnUtil::accountIdFromCredential(credential) != std::optional(accountId)) continue;
    // If the last login used this very credential, its snapshot is cleared before the credential
    // goes, so it does not point to something deleted.
    if (UserLoginStorage::getLastLoginMethod() == std::optional<QString>(QStringLiteral("passkey")) &&
        UserLoginStorage::getLastPasskeyCredentialId() == std::optional(id)) {
      co_await UserLoginStorage::clearLastLoginSnapshot();
    }
    auto removed = WebAuthnUtil::deleteCredentialById(id);
    co_await removed;
  }
}

// A second call during a registration returns false at once. The flag is cleared on success,
// refusal and exception alike, otherwise no passkey could be added afterwards; the exception
// itself goes on to the caller.
kit::Task<bool> CommonPasskeyListController::addPasskey() {
  if (addInProgress) co_return false;
  auto self = shared_from_this();
  addInProgress = true;
  bool ok = false;
  try {
    auto registering = WebAuthnUtil::startRegister();
    ok = co_await registering;
    if (ok) {
      auto refreshed = refreshList();
      co_await refreshed;
      emitUiAction(UiActionType::commonSetState);
      emitUiAction(UiActionType::commonShowToast, i18n::tr("passkeyBindSuccess"), false,
                   QStringLiteral("account.success.toast"));
    }
  } catch (...) {
    addInProgress = false;
    throw;
  }
  addInProgress = false;
  co_return ok;
}

// Deletes nothing, only asks for a confirmation dialog. The id travels in the action text: id "42"
// gives "unbindPasskey:42".
void CommonPasskeyListController::requestDelete(const QString& passkeyId) {
  QVariantMap payload;
  payload.insert(QStringLiteral("dialog"), QStringLiteral("confirmUnbind"));
  payload.insert(QStringLiteral("title"), i18n::tr("feedbackDelete"));
  payload.insert(QStringLiteral("message"), i18n::tr("confirmDeletePasskey"));
  payload.insert(QStringLiteral("action"), QStringLiteral("unbindPasskey:") + passkeyId);
  emitUiAction(UiActionType::commonShowDialog, payload);
}

kit::Task<bool> CommonPasskeyListController::confirmDelete(QString passkeyId) {
  auto self = shared_from_this();
  // Looked up before the unbinding, because the entry may be gone from the model afterwards.
  std::optional<QString> credentialId;
  if (UserModel* model = userModel()) {
    for (const auto& passkey : model->passkeys.value()) {
      if (QString::fromStdString(passkey.passkeyid()) == passkeyId) {
        credentialId = QString::fromStdString(passkey.credentialid());
        break;
      }
    }
  }
  UserService* users = userService();
  bool ok = false;
  if (users != nullptr) {
    auto unbound = users->authUnbindPasskey(passkeyId);
    ok = co_await unbound;
  }
  // The local credential is touched only after the service has confirmed the unbinding, so a
  // refused request leaves it usable.
  if (ok && credentialId && !credentialId->isEmpty()) {
    auto reading = WebAuthnUtil::getLocalCredentials(WebAuthnUtil::domain());
    const auto local = co_await reading;
    bool had = false;
    // Must be worked out before the deletion below, after which the credential would no longer be
    // found. It tells whether this device held the passkey, and only then is the login snapshot
    // considered.
    for (const auto& credential : local) had = had || QString::fromLatin1(credential.keyId.toBase64()) == *credentialId;
    auto removed = WebAuthnUtil::deleteCredentialById(*credentialId);
    co_await removed;
    if (had && UserLoginStorage::getLastLoginMethod() == std::optional<QString>(QStringLiteral("passkey"))) {
      co_await UserLoginStorage::clearLastLoginSnapshot();
    }
  }
  if (ok) {
    // A failed reload shows in loadFailed and does not change the result: the passkey is already
    // unbound and true is returned.
    auto refreshed = refreshList();
    co_await refreshed;
    emitUiAction(UiActionType::commonSetState);
  }
  co_return ok;
}

// A device that is found but has an empty name is treated like one not found. A missing model or
// device list gives the same text.
QString CommonPasskeyListController::resolveDeviceName(const QString& deviceId) const {
  if (UserModel* model = userModel(); model != nullptr && model->deviceModel() != nullptr) {
    for (const auto& device : model->deviceModel()->devices()) {
      if (QString::fromStdString(device.id()) == deviceId && !device.name().empty()) {
        return QString::fromStdString(device.name());
      }
    }
  }
  return i18n::tr("passkeyUnknownDevice");
}

// Up to 16 characters are kept whole. A longer id keeps 8 at each end: "ABCDEFGHIJKLMNOPQRST"
// becomes "ABCDEFGH...MNOPQRST".
QString CommonPasskeyListController::shortCredentialName(const QString& credentialId) {
  if (credentialId.isEmpty()) return QStringLiteral("Passkey");
  if (credentialId.size() <= 16) return credentialId;
  return credentialId.left(8) + QStringLiteral("...") + credentialId.right(8);
}

// A device id decides the name even if it cannot be resolved: the result is then the
// unknown-device text and not the credential id.
QString CommonPasskeyListController::itemName(const QString& deviceId, const QString& credentialId) const {
  if (!deviceId.isEmpty()) return resolveDeviceName(deviceId);
  return shortCredentialName(credentialId);
}

}  // namespace app
