// The passkey list: loads the account and its devices, prunes local credentials the
// manager no longer lists, registers a new passkey and deletes one.
#pragma once

#include <QString>

#include <memory>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"

namespace app {

class DeviceService;
class UserModel;
class UserService;

struct CommonPasskeyListServices {
  std::shared_ptr<UserModel> userModel;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<DeviceService> deviceService;
};

class CommonPasskeyListController : public appbase::BaseController,
                                    public std::enable_shared_from_this<CommonPasskeyListController> {
 public:
  explicit CommonPasskeyListController(CommonPasskeyListServices services = {});

  kit::Observable<bool> loading{false};
  kit::Observable<bool> loadFailed{false};
  bool addInProgress = false;

  kit::Task<void> refreshList();
  kit::Task<void> syncLocalCredentials();
  kit::Task<bool> addPasskey();
  void requestDelete(const QString& passkeyId);
  kit::Task<bool> confirmDelete(QString passkeyId);
  QString resolveDeviceName(const QString& deviceId) const;
  // What a row shows for a passkey.
  QString itemName(const QString& deviceId, const QString& credentialId) const;
  static QString shortCredentialName(const QString& credentialId);

  UserModel* userModel() const;

 protected:
  void init() override;

 private:
  UserService* userService() const;
  DeviceService* deviceService() const;
  CommonPasskeyListServices services_;
};

}  // namespace app
