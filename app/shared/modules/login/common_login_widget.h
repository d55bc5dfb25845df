// The sign-in screen: the login step (logo, tabs with e-mail and phone inputs or the
// user-name form, code or password block, agreement), the code step, the privacy
// dialog and the MFA and recovery steps, over CommonLoginController. The shell puts
// it on "/login".
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/subscription.h"
#include "app/shared/base/base_view.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/modules/login/login_other_methods.h"
#include "app/shared/modules/login/login_types.h"

class QVBoxLayout;

namespace tolm {
class TextController;
}

namespace errors {
class ErrorManager;
}

namespace app {

class CommonForgotPasswordController;
class CountDownTimerManager;
struct CountryCodeEntity;

// The mode does not say which step is on screen: the code step has its own flag, showCodeInput_,
// so code that asks where the user is has to read both.
enum class LoginMode { main, accountPwd, phoneEmail };

// Everything here has a default except what the config itself demands. An unset eventNoticeBanner
// is an empty std::function, which throws std::bad_function_call when invoked, so test it first.
struct CommonLoginWidgetProps {
  CommonLoginConfig config;
  QString invitationCode;
  int contentMaxWidth = 310;
  // The manager's notice banner above the login step; none until the notices exist.
  std::function<QWidget*()> eventNoticeBanner;
};

class CommonLoginWidget : public appbase::BaseView<CommonLoginController> {
 public:
  explicit CommonLoginWidget(CommonLoginWidgetProps props, QWidget* parent = nullptr);
  // Defined out of line because unique_ptr members below hold types that are only forward-declared
  // here. Deleting them needs the complete types, so a defaulted destructor in this header would
  // not compile for its includers.
  ~CommonLoginWidget() override;

  // What "Forgot Password?" does (fallback account); set by password recovery.
  std::function<void(const QString& fallbackAccount)> forgotPasswordRequest;

  // State the tests and the later sign-in screens read.
  LoginMode loginMode() const { return loginMode_; }
  bool showsCodeInput() const { return showCodeInput_; }
  int mainTabIndex() const { return mainTabIndex_; }
  std::vector<QString> mainTabs() const;
  QString currentMainTabKey() const;
  // This and the accessors below dereference a unique_ptr without a check, so they may be called
  // only once the object exists, and the reference must not outlive the widget.
  CountDownTimerManager& phoneCountdown() { return *phoneCountdown_; }
  CountDownTimerManager& emailCountdown() { return *emailCountdown_; }
  const QString& lastSentPhoneCodeAccount() const { return lastSentPhoneCodeAccount_; }
  const QString& lastSentEmailCodeAccount() const { return lastSentEmailCodeAccount_; }
  tolm::TextController& phoneController() { return *phoneController_; }
  tolm::TextController& emailController() { return *emailController_; }
  tolm::TextController& usernameController() { return *usernameController_; }
  tolm::TextController& passwordController() { return *passwordController_; }
  tolm::TextController& codeInputController() { return *codeInputController_; }

  // Operations of the screen.
  void handleLoginInitConfig();
  void handleMainTabChanged(int target);
  void toggleLoginMode();
  // Takes a tab index, not a key. Tabs are numbered in two ways, one for this screen
  // (mainTabIndexFor) and one for the controller (controllerTabIndexFor), so an index from one
  // must not be passed where the other is expected.
  void showCodeInputSectionForTab(int index);
  void switchToAccountPwdLogin();
  void resetVisibleInputState(bool resetUsername = false);
  bool canReuseActiveCodeForTab(int index) const;
  int controllerTabIndexFor(const QString& key) const;
  int mainTabIndexFor(const QString& key) const;
  bool defaultIsCodeLoginForTab(const QString& key) const;
  std::optional<QString> rightPanelTextForMainTab() const;
  bool shouldShowAccountPwdSection() const;
  std::optional<QString> resolveActiveAccountError() const;
  // Static, so the outcome rests on the arguments and not on the fields of a widget; it can be
  // tested without building the screen.
  static std::optional<QString> validateLoginAccountInput(const QString& text, bool isPhone, const QString& isoCode);
  void applyActionResult(const NewLoginActionResult& result);
  void showTopErrorToast(const QString& text);
  kit::Task<void> handleSwitchManagerBeforeLogin();
  // Without an argument onAgree is an empty std::function, so it has to be tested before it is
  // called and awaited.
  kit::Task<void> showPrivacyDialog(std::function<kit::Task<void>()> onAgree = {});
  // Escape: the back gesture.
  bool handleContainerBack();
  // Password recovery: the prefill from the typed account (or `builder`), then the
  // controller's gated hand-over.
  std::optional<ForgotPasswordPrefillData> buildForgotPasswordPrefill(const QString& fallbackAccount) const;
  // The builder is optional too: when it is empty, the prefill comes from
  // buildForgotPasswordPrefill with the fallback account.
  void requestForgotPassword(const QString& fallbackAccount,
                             std::function<std::optional<ForgotPasswordPrefillData>()> builder = {});
  // Null whenever the recovery step is not alive, so check it on each use and do not keep the
  // pointer.
  CommonForgotPasswordController* recoveryController() const { return recovery_; }

  // The last-login section.
  static bool isLoginMethodSupported(const QString& method);
  static QString formatLastLoginDisplayAccount(const QString& method, const QString& account);
  // Being const, this can only work out the answer; lastLoginVisible() returns the stored flag,
  // which may lag behind until someone assigns it.
  bool resolveLastLoginVisibility() const;
  bool lastLoginVisible() const { return lastLoginVisible_; }
  bool showsLastLoginSection() const;
  kit::Task<void> clearLastLoginSnapshot();
  void resetPhoneCountryForRelogin();
  kit::Task<void> validatePhoneLastLoginSnapshotAfterCountryCodesLoaded();

  // The other sign-in methods of the lower section.
  OtherMethodsPlan otherMethodsPlan() const;
  static bool isGoogleLoginSupported();
  static bool isAppleLoginSupported();
  void onOtherMethodTapped(const QString& word);
  void switchToPhoneEmailForm(bool phone);
  // The list is taken by value because a coroutine copies its parameters into its frame; a
  // reference could dangle after the first suspension.
  kit::Task<void> showMoreLoginMethods(std::vector<QString> rest);

  // The cancelable waiting dialog of the Google and Apple sign-ins.
  void showCancelableLoading(const QString& provider, std::optional<int> requestId);
  // With a request id, only that request's dialog goes.
  void dismissCancelableLoading(std::optional<int> forRequestId = std::nullopt);
  bool cancelableLoadingShowing() const { return waiting_.showing; }
  // Empty when the dialog on screen belongs to no particular request, so read it together with
  // cancelableLoadingShowing().
  std::optional<int> cancelableLoadingRequestId() const { return waiting_.requestId; }

 protected:
  std::shared_ptr<CommonLoginController> createController() override;
  void buildContent() override;
  void runControllerCreated() override;
  void keyPressEvent(QKeyEvent* event) override;
  // Qt delivers here only the events of objects on which this widget was installed as a filter.
  // Returning true stops the event from reaching its target.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void initState();
  void dispose();
  QWidget* buildLoginStepBody();
  QWidget* buildStepPlaceholder(const QString& title);
  QWidget* buildForgotPasswordStep();
  QWidget* buildMainLoginSection();
  QWidget* buildTabsRow();
  QWidget* buildLoginAccountInput();
  QWidget* buildLoginPasswordInput(const QString& semanticIdentifier);
  QWidget* buildForgotPasswordRow(const QString& fallbackAccount,
                                  std::function<std::optional<ForgotPasswordPrefillData>()> builder = {});
  QWidget* buildLastLoginSection();
  bool prepareLastLoginAccount(const QString& method, const QString& account);
  kit::Task<void> dropUnusablePhoneSnapshot();
  void onLastLoginPasswordSubmit();
  void onLastLoginContinue();
  void onLastLoginOther();
  QWidget* buildCodeBlock();
  QWidget* buildPasswordBlock();
  QWidget* buildAccountPwdSection();
  QWidget* buildCodeInputSection();
  QWidget* buildBottomSection();
  QWidget* buildOtherMethodsSection();
  QWidget* buildMoreMethodsContent(const std::vector<QString>& rest);
  kit::Task<void> handleGoogleSignInRequest(std::optional<int> requestId);
  kit::Task<void> handleAppleSignInRequest(std::optional<int> requestId);
  void handleShowCancelableLoading(const QVariant& data1, const QVariant& data2, const QVariant& data3);
  QWidget* buildCancelableLoadingContent(const QString& provider, std::optional<int> requestId);
  // The observable is borrowed by non-const reference: a temporary will not compile, and the flag
  // has to outlive every use the button makes of it.
  QWidget* loadingButton(const QString& textKey, const QString& semanticIdentifier, kit::Observable<bool>& loading,
                         std::function<void()> onTap);
  // A sign-in provider's button: the toast colours with light text, the provider's
  // icon ahead of the label.
  QWidget* providerButton(const QString& textKey, const QString& iconFile, const QString& semanticIdentifier,
                          kit::Observable<bool>& loading, std::function<void()> onTap);

  void onCodeButtonTapped();
  void onPasswordSubmit();
  void onUsernameSubmit();
  void handleCodeInputBack();
  void handleResendCode();
  void handleCodeInputCompleted(const QString& code);
  void handleLoginExitCodeInput();
  void handlePhoneCountryChanged(const CountryCodeEntity& entry);
  void onAccountEdited(bool phone);
  void resetCodeSendStateForAllTabs();
  QString phoneKey() const;
  QString emailKey() const;
  bool validateActiveAccountInput();
  void syncControllerTab(bool withCodeMode);
  // Takes the task by value, so the callee owns it and the caller has nothing left to await.
  void runAction(kit::Task<NewLoginActionResult> action);
  bool isBusy() const;
  void scheduleRebuild();
  void doSwitchManager();
  kit::Task<void> doSwitchManagerTask();

  CommonLoginWidgetProps props_;
  // Members are destroyed in reverse order of declaration, so the subscriptions and timers further
  // down go before these controllers and the countdowns. Keep that order, or a late callback could
  // reach a destroyed object.
  std::unique_ptr<tolm::TextController> phoneController_, emailController_, usernameController_,
      passwordController_, codeTextController_, codeInputController_;
  std::unique_ptr<CountDownTimerManager> phoneCountdown_, emailCountdown_;
  std::unique_ptr<errors::ErrorManager> errorManager_;
  LoginMode loginMode_ = LoginMode::main;
  CommonForgotPasswordController* recovery_ = nullptr;  // while the recovery step is alive
  bool showCodeInput_ = false;
  bool lastLoginVisible_ = false;
  int mainTabIndex_ = 0;
  QString lastSentPhoneCodeAccount_, lastSentEmailCodeAccount_;
  // QPointer turns null by itself when Qt deletes the widget, for instance through its parent. The
  // plain root_ pointer below does not, so it must not be used once its layout is gone.
  QPointer<QWidget> content_;
  QVBoxLayout* root_ = nullptr;
  std::vector<kit::Subscription> workers_;
  std::vector<int> textListeners_;
  kit::Subscription loginInitConfigSubscription_, configManagerExitedSubscription_;
  // Shared instead of a plain bool: a callback or coroutine holding a copy of the pointer can
  // still read the flag after the widget is destroyed, when reading a member through this would be
  // undefined behaviour.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  kit::Timer languageTimer_;
  bool rebuildQueued_ = false;
  // State of the one waiting dialog. requestId and pendingRequestId are separate because a new
  // show can be queued while an older dialog is still up, and a dismissal aimed at one request
  // must not take down the other.
  struct CancelableLoading {
    bool showing = false;
    bool dismissRequested = false;
    std::optional<int> requestId;         // of the dialog on screen
    std::optional<int> pendingRequestId;  // of a show waiting for its turn
    QString provider;
    // Cleared by Qt if the dialog is deleted elsewhere, so a null here can occur while showing is
    // still true.
    QPointer<QWidget> dialog;
    std::uint64_t generation = 0;
    kit::Timer nextTurn;
  };
  CancelableLoading waiting_;
  bool disposed_ = false;
};

}  // namespace app
