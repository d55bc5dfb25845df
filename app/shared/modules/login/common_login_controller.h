// The controller of the sign-in screen: the manager's login methods and the tabs
// they give, the privacy-agreement gate with its one waiting action, the
// connection every login action needs, the phone country, the code, password,
// Google and Apple flows and what their results lead to. Talks to its view only
// through UI actions and observable fields.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <cstdint>
#include <set>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/common/utils/debouncer.h"
#include "app/shared/modules/forgot_password/forgot_password_prefill.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/login/login_types.h"
#include "app/shared/net/grpc_client/grpc_init_error_type.h"
#include "app/shared/net/repository/api_result.h"

namespace errors {
class ErrorManager;
enum class AuthErrorAction;
enum class AuthErrorChannel;
}  // namespace errors

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class CountDownTimerManager;
class InvitationHandoverCoordinator;
class LoginService;
class ManagerConfig;
class UserModel;
class UserService;
class YarvManager;

// Who the controller talks to. Unset members are found in the service locator
// when first needed (the shell registers them).
struct CommonLoginServices {
  std::shared_ptr<LoginService> loginService;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<orbelan::net::GrpcClient> grpcClient;
  std::shared_ptr<YarvManager> yarvManager;
  ManagerConfig* managerConfig = nullptr;
  UserModel* userModel = nullptr;
  std::shared_ptr<InvitationHandoverCoordinator> invitations;
};

class CommonLoginController : public appbase::BaseController,
                              public std::enable_shared_from_this<CommonLoginController> {
 public:
  using FlowResult = manager::v25::client::Auth::FlowResult;
  using LoginMethods = manager::v25::client::GlobalConfig::LoginMethods;

  explicit CommonLoginController(CommonLoginConfig config, CommonLoginServices services = {});
  ~CommonLoginController() override;

  // The agreement tick of this run: outlives the controller, ends with a sign-in.
  static bool& agreedThisRun();

  CommonLoginConfig config;
  QString invitationCode;
  errors::ErrorManager* errorManager = nullptr;  // the view's
  CountDownTimerManager* countdown = nullptr;    // the view's, of the current tab

  kit::ObservableList<CountryCodeEntity> countryCodes;
  kit::Observable<std::optional<CountryCodeEntity>> selectedCountry;
  kit::Observable<QString> dialCode;
  QString isoCode;
  PhoneCountrySource phoneCountrySource = PhoneCountrySource::localeDefault;
  kit::Observable<bool> isSendingCode{false};
  kit::Observable<bool> selfRegistration{true};
  kit::Observable<bool> agreed;
  kit::Observable<bool> isDmg{false};
  kit::Observable<int> tabIndex{0};
  kit::Observable<bool> isCodeLogin{true};
  kit::Observable<QString> rightPanelText{QStringLiteral("passwordLogin")};
  kit::Observable<bool> isLoggingIn{false};
  kit::Observable<bool> isPasskeyLoggingIn{false};
  kit::Observable<bool> obscurePassword{true};
  kit::Observable<LoginMethodsStatus> loginMethodsStatus{LoginMethodsStatus::loading};
  // Turns true when the screen's first connection to the manager has ended, in
  // whatever way: the methods it shows from then on are the manager's (or the
  // fallback after a failure). Without connectOnOpen there is none to wait for.
  kit::Observable<bool> initialConnectionDone{false};
  apputil::Debouncer submitDebouncer;
  QString pendingLoginMethod;
  QString pendingLoginAccount;
  QString pendingAccountType;
  QString pendingPhoneCountryCode;
  QString pendingPhoneIsoCode;
  bool providerSignInInProgress = false;
  bool passkeyInProgress = false;
  QString flowToken;
  kit::Observable<LoginStep> step{LoginStep::login};
  std::optional<FlowResult> pendingFlowResult;
  std::optional<ForgotPasswordPrefillData> forgotPasswordPrefill;

  const std::optional<DeferredAction>& deferredAction() const { return deferredAction_; }
  void clearDeferredAction() {
    deferredAction_.reset();
    ++deferredSerial_;
  }
  int googleRequestSeq() const { return googleRequestSeq_; }
  int appleRequestSeq() const { return appleRequestSeq_; }
  std::optional<int> activeAppleRequestId() const { return activeAppleRequestId_; }
  const std::set<int>& pendingGoogleRequestIds() const { return pendingGoogleRequestIds_; }

  // Agreement gate.
  void toggleAgree(std::optional<bool> value);
  kit::Task<NewLoginActionResult> onPrivacyDialogAgreed();
  // Stores `action` (the newest wins) and passes the gate.
  kit::Task<NewLoginActionResult> deferAndGate(DeferredAction action);

  // Login methods and tabs.
  void applyCachedLoginMethods();
  void applyLoginMethods(bool rebuildTabs);
  kit::Task<void> loadLoginPageData(bool apply);
  void loadCountryCodes(bool apply);
  void updateRightPanelText();
  // The tab of `tabIndex`, "username" when there is none.
  QString currentTab() const;

  // Phone country.
  bool refreshPhoneCountryState();
  void applyLocaleDefaultCountry();
  bool restorePhoneLastLoginSnapshot(bool requireCountrySelection);
  bool hasValidPhoneLastLoginSnapshot(bool requireCountrySelection = false) const;
  void applyUserSelectedPhoneCountry(const CountryCodeEntity& entry);
  void syncPhoneCountryFromPicker(const CountryCodeEntity& entry);
  void resetPhoneCountrySource() { phoneCountrySource = PhoneCountrySource::localeDefault; }

  // Connection.
  kit::Task<bool> ensureConnectedThen(std::function<kit::Task<void>()> action);
  kit::Task<orbelan::net::GrpcInitErrorType> resolveConnection();
  kit::Task<orbelan::net::GrpcInitErrorType> establishConnection(QString address);
  kit::Task<void> connectAndLoadConfig();
  void reportConnectionError(orbelan::net::GrpcInitErrorType type);

  // Manager address screen.
  kit::Task<NewLoginActionResult> requestOpenConfigManager();
  kit::Task<void> handleManagerSwitched();
  void handleConfigManagerExited();

  QString userAgreementUrl() const;
  QString userAgreementText() const;

  // Login actions.
  kit::Task<NewLoginActionResult> requestVerificationCode(QString account);
  kit::Task<NewLoginActionResult> requestLogin(QString account, QString codeOrPassword);
  kit::Task<NewLoginActionResult> requestUsernameLogin(QString username, QString password);
  kit::Task<void> passkeyLogin(bool strictAccountMatch = false);
  kit::Task<void> googleLogin();
  kit::Task<void> appleLogin();
  void completeGoogleIdToken(std::optional<QString> idToken, std::optional<int> requestId,
                             std::optional<QString> email = {});
  void completeAppleIdentityToken(std::optional<QString> identityToken, std::optional<int> requestId);
  void onMfaResult(const FlowResult& result);
  void onMfaCancel(std::optional<QString> errorCode = {});
  // Password recovery: behind the gate and the connection; finished or cancelled,
  // back to the sign-in form.
  kit::Task<NewLoginActionResult> requestForgotPassword(std::optional<ForgotPasswordPrefillData> prefill);
  void onForgotPasswordClosed();

  // The steps behind the gate.
  kit::Task<std::optional<QString>> startGetCode(QString account);
  kit::Task<LoginAttemptResult> loginFetch(QString account, QString secret);
  kit::Task<LoginAttemptResult> loginWithUsernamePwd(QString username, QString password);
  kit::Task<void> loginWithGoogleIdToken(QString token);
  kit::Task<void> loginWithAppleIdentityToken(QString token);
  kit::Task<void> handleProcessLoginSuccessTokens(QString access, QString refresh);

 protected:
  void init() override;
  void onReady() override;
  void onClose() override;

 private:
  LoginService& loginService();
  UserService* userService();
  orbelan::net::GrpcClient* grpcClient();
  YarvManager* yarvManager();
  ManagerConfig* managerConfig();
  UserModel* userModel();
  InvitationHandoverCoordinator& invitations();
  QString currentManagerAddress();

  void applyMethods(const LoginMethods& methods, bool rebuildTabs);
  void applyAllOnFallback(bool rebuildTabs);
  void rebuildTabs(bool mainTabs);
  void setDefaultLoginType();
  void clearAppliedLoginMethods();
  void resetForNewManager();
  void clearAllErrors();
  void setLoading(DeferredLoadingTarget target, bool on);
  void resetLoadingFlags();

  kit::Task<NewLoginActionResult> gate();
  kit::Task<NewLoginActionResult> execute(DeferredAction action);
  kit::Task<NewLoginActionResult> runAction(DeferredAction action);
  kit::Task<orbelan::net::GrpcInitErrorType> resolveForLoginAction();
  kit::Task<void> runInitialConnection();

  struct VerifyOutcome {
    bool ok = false;
    std::optional<QString> message;
  };
  kit::Task<VerifyOutcome> handleVerifyResult(ApiResult<FlowResult> result, errors::AuthErrorAction action,
                                              errors::AuthErrorChannel channel);
  // The failure text of a result that cannot be used, else none.
  kit::Task<std::optional<QString>> handleFlowResult(FlowResult result);
  std::optional<QString> handleLoginFailure(const QString& message, const std::optional<QString>& errorCode,
                                            errors::AuthErrorAction action, errors::AuthErrorChannel channel);
  kit::Task<LoginAttemptResult> passwordFlow(manager::v25::client::Auth::CredentialMethod method,
                                             QString account, QString secret, errors::AuthErrorChannel channel);
  kit::Task<void> providerVerify(manager::v25::client::Auth::CredentialMethod method, QString token);
  void writeLastLoginSnapshot();
  errors::AuthErrorChannel tabChannel() const;

  CommonLoginServices services_;
  std::optional<DeferredAction> deferredAction_;
  std::uint64_t deferredSerial_ = 0;  // counts stored actions
  std::shared_ptr<kit::Completer<std::optional<QString>>> googleTokenCompleter_;
  std::set<int> pendingGoogleRequestIds_;
  int googleRequestSeq_ = 0;
  std::shared_ptr<kit::Completer<std::optional<QString>>> appleTokenCompleter_;
  std::optional<int> activeAppleRequestId_;
  int appleRequestSeq_ = 0;
};

}  // namespace app
