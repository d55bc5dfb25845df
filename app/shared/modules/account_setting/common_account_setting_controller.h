// The account security screen's logic: which sign-in methods and second factors the
// account still has, the guards that keep at least one of each, the confirmations
// it asks the screen for, and every account change through the user service
// (unbinds, Apple and Google binds, MFA and zero-log switches, rename).
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/modules/account_setting/common_account_setting_config.h"
#include "app/shared/modules/account_setting/common_account_setting_dialog_action.h"
#include "app/shared/net/repository/api_result.h"

namespace app {

class UserModel;
class UserService;

class CommonAccountSettingController : public appbase::BaseController {
 public:
  static constexpr const char* kSuccessToastId = "account.success.toast";
  static constexpr const char* kErrorToastId = "account.error.toast";

  // Finds the process-wide UserModel and UserService unless given.
  explicit CommonAccountSettingController(CommonAccountSettingConfig config = {},
                                          std::shared_ptr<UserModel> userModel = nullptr,
                                          std::shared_ptr<UserService> userService = nullptr);

  const CommonAccountSettingConfig& config() const { return config_; }
  UserModel* userModel() const { return userModel_.get(); }
  UserService* userService() const { return userService_.get(); }

  kit::Task<void> refreshUserInfo();

  bool hasPhone() const;
  bool hasEmail() const;
  bool hasTotp() const;
  bool hasApple() const;
  bool hasGoogle() const;
  // Sign-in methods the manager offers and the account can still use (0..5).
  int loginMethodCount() const;
  // Second factors of the account (0..3).
  int mfaMethodCount() const;
  // The guards post the refusal dialog when they fail.
  bool canUnbindDirectly();
  bool canUnbindMfaMethod();

  void requestUnbindPhone();
  void requestUnbindEmail();
  void requestUnbindTotp();
  void requestUnbindApple();
  void requestUnbindGoogle();
  // The user confirmed the removal named by `action`.
  kit::Task<void> handleConfirmedAction(QString action);
  kit::Task<void> performUnbindAction(kit::Task<bool> call);
  kit::Task<void> performTotpUnbind();

  kit::Task<void> requestToggleMfa(bool enable);
  kit::Task<void> toggleMfa(bool enable);
  kit::Task<bool> requestToggleZeroLog(bool enable);

  kit::Task<ApiResult<bool>> renameUsernameWithResult(QString name);
  static bool isNetworkRenameError(const std::optional<QString>& message);

  kit::Task<ApiResult<bool>> bindGoogle();
  kit::Task<ApiResult<bool>> bindApple();

 protected:
  void init() override;

 private:
  void requestUnbind(CommonAccountSettingDialogAction action);
  void postToast(const QString& key, bool isError);

  CommonAccountSettingConfig config_;
  std::shared_ptr<UserModel> userModel_;
  std::shared_ptr<UserService> userService_;
};

}  // namespace app
