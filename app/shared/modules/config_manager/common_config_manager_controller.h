// The manager-address screen's controller: validates the typed address, joins the
// manager and, only when the manager really changed, forgets the stored sign-in.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/net/grpc_client/grpc_init_error_type.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class LoginService;
class UserModel;
class YarvManager;

// The screen's options; nothing reads them.
struct CommonConfigManagerConfig {
  bool showHistory = true;
  bool showMore = true;
  bool showLogo = true;
  double inputFontSize = 12.0;
};

// Unset members are found in the service locator when first needed.
struct CommonConfigManagerServices {
  std::shared_ptr<LoginService> loginService;
  std::shared_ptr<YarvManager> yarvManager;
  std::shared_ptr<orbelan::net::GrpcClient> grpcClient;
  UserModel* userModel = nullptr;
};

class CommonConfigManagerController : public appbase::BaseController {
 public:
  explicit CommonConfigManagerController(CommonConfigManagerServices services = {});

  const CommonConfigManagerConfig options{};
  kit::Observable<QString> inputText{QString()};
  kit::Observable<std::optional<QString>> errorText{std::nullopt};
  kit::Observable<bool> isSwitching{false};

  QString managerAddress();
  QStringList historyAddresses();
  // The official service's address, offered by the pop-up.
  static QString defaultOfficialAddress();

  kit::Task<void> setAddress(QString address);
  // The "addressEmpty" text for an empty address; every format rule is the join's.
  std::optional<QString> validateAddress(const QString& address) const;
  kit::Task<orbelan::net::GrpcInitErrorType> switchManager(QString address);
  void handleSwitchManagerError(orbelan::net::GrpcInitErrorType error);

 private:
  LoginService& loginService();
  YarvManager* yarvManager();
  orbelan::net::GrpcClient* grpcClient();
  UserModel* userModel();
  kit::Task<void> forgetSignIn();

  CommonConfigManagerServices services_;
};

}  // namespace app
