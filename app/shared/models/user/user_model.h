#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/kit/controller.h"
#include "app/kit/observable.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/models/user/access_control_model.h"
#include "app/shared/models/user/mfa_methods.h"
#include "app/shared/models/user/user_device_list.h"

namespace app {

class MemoryLog;

// The signed-in account as observable values for the screens: identity, bindings,
// permissions, MFA and zero-log state, passkeys, devices and the traffic view.
// One process-wide instance, registered first by the shell; never freed.
class UserModel : public kit::Controller {
 public:
  using Passkey = manager::v25::client::User::Info::Passkey;
  using UserInfo = manager::v25::client::User::Info;

  // The e-mail text while no e-mail is bound.
  static const QString kUnboundEmail;

  // Reads the stored user name.
  UserModel();
  ~UserModel() override;

  // The registered instance; null before the shell registered it.
  static UserModel* instance();

  kit::Observable<QString> userName;
  kit::Observable<bool> allowRename{true};
  kit::Observable<int> onlineDeviceCount{0};
  kit::Observable<QString> phoneCountryCode;
  kit::Observable<QString> displayName;
  kit::Observable<QString> emailText{kUnboundEmail};
  kit::Observable<bool> hasPassword{true};
  kit::Observable<MfaMethods> mfaMethods;
  kit::Observable<bool> allowUpdateMfa{true};
  kit::Observable<bool> allowDelete{true};
  kit::Observable<bool> allowUpdatePassword{true};
  kit::Observable<bool> appleBound{false};
  kit::Observable<bool> googleBound{false};
  kit::ObservableList<Passkey> passkeys;
  kit::Observable<QByteArray> totpQrImage;
  kit::Observable<QString> totpSecret;
  kit::Observable<bool> mfaEnabled{false};
  kit::Observable<bool> zeroLogEnabled{false};
  kit::Observable<bool> allowZeroLog{false};
  // Replaced on the user-info reset; refresh() it after updating the model in place.
  kit::Observable<std::shared_ptr<AccessControlModel>> accessControl{std::make_shared<AccessControlModel>()};

  // Plain fields.
  QString accountId;
  QString totpIssuer;
  std::optional<QString> currentNetworkId;
  int renameGeneration() const { return renameGeneration_; }

  // The in-memory log of this session (the application logger's).
  MemoryLog& memoryLog();

  // The device model; set by the device service once it exists.
  void setDeviceModel(std::shared_ptr<UserDeviceList> devices) { deviceModel_ = std::move(devices); }
  UserDeviceList* deviceModel() const { return deviceModel_.get(); }

  // What updateToken runs when asked to forget the previous pair's refresh.
  // Default: TokenRefreshInterceptor::reset of the process-wide interceptor.
  void setTokenRefreshReset(std::function<void()> reset) { resetTokenRefresh_ = std::move(reset); }

  // Stores a new token pair; with `needResetTokenRefresh` the token refresh of the
  // previous pair is forgotten first.
  void updateToken(const QString& accessToken, const QString& refreshToken, bool needResetTokenRefresh = false);
  bool isLoggedIn() const;

  // A fetched name wins only when no local rename happened since `generation` was read.
  void applyFetchedUsername(const QString& name, int generation);
  void applyLocalRename(const QString& name);

  // The bound e-mail and phone as the manager reports them; an empty value means
  // unbound and puts the field back to its unbound default.
  void applyBoundEmail(const QString& email);
  void applyBoundPhone(const QString& countryCode, const QString& number);
  // The account fields of a fetched User.Info that need nothing but the model:
  // bindings, MFA and zero-log state, permissions, passkeys, display name, e-mail
  // and phone (user name, account id, storage and logging stay with the caller).
  void applyAccountFields(const UserInfo& info);
  // The traffic used and the plan of a fetched User.Info, then notifies observers
  // of accessControl.
  void applyAccess(const manager::v25::client::Access& access);

  void updateOnlineDevicesCount();
  // Sign-out and manager switch: empties the device list and runs the user-info,
  // MFA and connection resets. The three permissions stay as they were.
  void resetAllState();

 private:
  void resetUserInfoState();
  void resetMFAState();
  void resetConnectionState();

  int renameGeneration_ = 0;
  std::shared_ptr<UserDeviceList> deviceModel_;
  std::function<void()> resetTokenRefresh_;
};

}  // namespace app
