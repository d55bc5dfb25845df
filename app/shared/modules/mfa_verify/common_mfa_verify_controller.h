// The controller of MFA verification: the offered factors and their tabs, one code
// countdown and one "code sent" mark per method, the code request and the
// verification. Hands the manager's next flow result, or a cancellation, to its
// caller; never navigates.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/modules/mfa_verify/mfa_screen_types.h"

namespace app {

class CountDownTimerManager;
class LoginService;

class CommonMfaVerifyController : public appbase::BaseController,
                                  public std::enable_shared_from_this<CommonMfaVerifyController> {
 public:
  using FlowResult = manager::v25::client::Auth::FlowResult;
  using MfaMethod = manager::v25::client::Auth::MfaMethod;

  CommonMfaVerifyController(QString flowToken, const FlowResult& result, MfaResultCallback onResult,
                            MfaCancelCallback onCancel, std::shared_ptr<LoginService> loginService = {});
  ~CommonMfaVerifyController() override;

  static std::vector<MfaVerifyFactor> buildFactors(const FlowResult& result);

  const QString flowToken;
  const std::vector<MfaVerifyFactor> factors;
  kit::Observable<int> selectedTab{0};
  kit::Observable<bool> sending{false};
  kit::Observable<bool> submitting{false};
  kit::ObservableMap<MfaMethod, bool> codeSent;
  errors::ErrorManager errorManager;

  std::optional<MfaVerifyFactor> currentFactor() const;
  bool currentIsTotp() const;
  bool currentCodeSent() const;
  bool codeSentFor(MfaMethod method) const;
  CountDownTimerManager& currentCountdown();
  CountDownTimerManager& countdownFor(MfaMethod method);

  void changeTab(int index);
  kit::Task<void> sendCode();
  kit::Task<void> submit(QString code);
  void cancel();

 protected:
  void onClose() override;

 private:
  LoginService& loginService();
  void abort(const QString& code);
  void errorToast(const QString& text);

  MfaResultCallback onResult_;
  MfaCancelCallback onCancel_;
  std::shared_ptr<LoginService> loginService_;
  std::map<MfaMethod, std::unique_ptr<CountDownTimerManager>> countdowns_;
};

// The AuthErrorMessage channel of a second factor.
errors::AuthErrorChannel channelOfMfaMethod(manager::v25::client::Auth::MfaMethod method);

}  // namespace app
