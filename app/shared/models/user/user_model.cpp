/*
 * Holds the signed-in account's state and writes it into observable values as data arrives.
 * Fetched account data enters through the apply methods, each of which covers its own part of the
 * state, while tokens go straight to the login storage and are not kept here. A generation counter
 * settles the race between a fetched user name and a local rename. The reset methods put the state
 * back for the next account.
 */
#include "app/shared/models/user/user_model.h"

#include <algorithm>

#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"

namespace app {

const QString UserModel::kUnboundEmail = QStringLiteral("未绑定");

UserModel::UserModel() : userName(UserLoginStorage::getUser()) {
  // The interceptor is looked up when the reset runs, not here, so it may be created after the
  // model; without one the call does nothing.
  resetTokenRefresh_ = [] {
    if (auto interceptor = TokenRefreshInterceptor::current()) {
      interceptor->reset();
    }
  };
}

UserModel::~UserModel() = default;

UserModel* UserModel::instance() { return kit::Locator::instance().find<UserModel>().get(); }

MemoryLog& UserModel::memoryLog() { return logUtil().memoryLog(); }

void UserModel::updateToken(const QString& accessToken, const QString& refreshToken, bool needResetTokenRefresh) {
  if (needResetTokenRefresh && resetTokenRefresh_) {
    resetTokenRefresh_();
  }
  UserLoginStorage::setAccessToken(accessToken);
  UserLoginStorage::setRefreshToken(refreshToken);
}

bool UserModel::isLoggedIn() const { return !UserLoginStorage::getAccessToken().isEmpty(); }

// Callers read renameGeneration() before they start the fetch and pass it in here. If it was 3 and
// a local rename made it 4 meanwhile, the fetched name is older than the rename and is dropped.
void UserModel::applyFetchedUsername(const QString& name, int generation) {
  if (generation == renameGeneration_) {
    userName.set(name);
  }
}

void UserModel::applyLocalRename(const QString& name) {
  userName.set(name);
  ++renameGeneration_;
}

void UserModel::applyBoundEmail(const QString& email) { emailText.set(email.isEmpty() ? kUnboundEmail : email); }

// The number only decides whether the country code is shown; applyAccountFields keeps the number
// itself in mfaMethods.
void UserModel::applyBoundPhone(const QString& countryCode, const QString& number) {
  phoneCountryCode.set(number.isEmpty() ? QString() : countryCode);
}

void UserModel::applyAccountFields(const UserInfo& info) {
  const QString email = QString::fromStdString(info.email());
  const QString phone = QString::fromStdString(info.phone().number());
  hasPassword.set(info.haspassword());
  appleBound.set(info.apple().bound());
  googleBound.set(info.google().bound());
  mfaMethods.set(MfaMethods{info.totp(), email, phone});
  mfaEnabled.set(info.mfaenabled());
  zeroLogEnabled.set(info.zerologenabled());
  allowZeroLog.set(info.allowzerolog());
  allowRename.set(info.allowrename());
  allowUpdateMfa.set(info.allowupdatemfa());
  allowDelete.set(info.allowdelete());
  allowUpdatePassword.set(info.allowupdatepassword());
  passkeys.assign({info.passkeys().begin(), info.passkeys().end()});
  displayName.set(QString::fromStdString(info.displayname()));
  applyBoundPhone(QString::fromStdString(info.phone().countrycode()), phone);
  applyBoundEmail(email);
}

void UserModel::applyAccess(const manager::v25::client::Access& access) {
  // The model is changed in place and the pointer stays the same, so observers learn of the change
  // through the refresh() at the end, once both updates are done.
  const auto& model = accessControl.value();
  model->updateTrafficUsed(access.trafficused());
  model->parseTrafficPolicy(access);
  accessControl.refresh();
}

// Counts from a snapshot of the list, so it has to be called again after the devices change.
void UserModel::updateOnlineDevicesCount() {
  if (!deviceModel_) {
    onlineDeviceCount.set(0);
    return;
  }
  const auto devices = deviceModel_->devices();
  onlineDeviceCount.set(static_cast<int>(
      std::count_if(devices.begin(), devices.end(), [](const auto& device) { return device.connected(); })));
}

void UserModel::resetAllState() {
  logUtil().info(QStringLiteral("User state reset"));
  if (deviceModel_) {
    deviceModel_->clearDevices();
  }
  onlineDeviceCount.set(0);
  resetUserInfoState();
  resetMFAState();
  resetConnectionState();
}

void UserModel::resetUserInfoState() {
  accountId.clear();
  userName.set(QString());
  displayName.set(QString());
  phoneCountryCode.set(QString());
  emailText.set(kUnboundEmail);
  allowRename.set(true);
  hasPassword.set(true);
  appleBound.set(false);
  passkeys.clear();
  // A new object rather than a cleared one: whoever still holds the old pointer keeps the previous
  // account's figures and must read accessControl again.
  accessControl.set(std::make_shared<AccessControlModel>());
}

// Also drops the TOTP secret, its QR image and the issuer, so that they don't outlive the session.
// Some fields are cleared by resetUserInfoState too, which lets each reset stand on its own.
void UserModel::resetMFAState() {
  mfaMethods.set(MfaMethods{});
  appleBound.set(false);
  googleBound.set(false);
  mfaEnabled.set(false);
  zeroLogEnabled.set(false);
  allowZeroLog.set(false);
  passkeys.clear();
  totpQrImage.set(QByteArray());
  totpSecret.set(QString());
  totpIssuer.clear();
}

void UserModel::resetConnectionState() {
  currentNetworkId.reset();
  memoryLog().clear();
}

}  // namespace app
