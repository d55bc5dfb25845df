// The login flows of CommonLoginController: code requests, code and password
// sign-in, Google and Apple hand-offs, flow results and the signed-in session.
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/modules/login/invitation_handover.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using errors::AuthErrorAction;
using errors::AuthErrorChannel;
using errors::AuthErrorMessage;

namespace {

// Passed with the failure toasts of these flows; the note about a long wait after a sent code goes
// out without it.
const QString kErrorToast = QStringLiteral("login.error.toast");

// Tells whether an error ends the whole flow, so that its token is of no further use and the user
// must start again. Codes are compared exactly, and a missing code is not fatal.
bool isFlowFatal(const std::optional<QString>& code) {
  static const QStringList fatal = {
      QStringLiteral("shared.auth.flow_token_invalid"), QStringLiteral("shared.auth.flow_token_expired"),
      QStringLiteral("shared.auth.mfa.attempts_exhausted"), QStringLiteral("shared.auth.verification.attempts_exhausted")};
  return code && fatal.contains(*code);
}

// Recognises a connection problem by its text, since no code is looked at here. Case does not
// matter: "Deadline Exceeded while connecting" matches as well as the lower-case form.
bool isNetworkFailure(const QString& message) {
  return message.contains(QLatin1String("deadline exceeded"), Qt::CaseInsensitive) ||
         message.contains(QLatin1String("network is unreachable"), Qt::CaseInsensitive);
}

}  // namespace

// Picks the wording of error messages from the tab. currentTab() answers "username" when there is
// no tab, so that case ends in the last return.
AuthErrorChannel CommonLoginController::tabChannel() const {
  const QString tab = currentTab();
  if (tab == QLatin1String("phone")) return AuthErrorChannel::phone;
  if (tab == QLatin1String("email")) return AuthErrorChannel::email;
  return AuthErrorChannel::username;
}

// ---- code request -------------------------------------------------------------------

kit::Task<NewLoginActionResult> CommonLoginController::requestVerificationCode(QString account) {
  // Holds the controller for as long as this coroutine is suspended, even if the view lets go of
  // it. The controller must already be owned by a shared_ptr, otherwise this throws.
  auto self = shared_from_this();
  clearAllErrors();
  // A second tap while a code is on its way, or while the resend countdown runs, ends here without
  // a new request. Old errors are gone by then, because they are cleared first. A null countdown
  // counts as not running.
  if (isSendingCode.value() || (countdown != nullptr && countdown->isCounting.value())) {
    co_return NewLoginActionResult::empty();
  }
  // Raised before the gate and the connection, not just before the request, so a further tap
  // during those waits already meets the check above.
  isSendingCode.set(true);
  DeferredAction action;
  action.requiresConnection = true;
  // A screen that did not connect when it opened asks for its page data to be loaded along with
  // this action.
  action.reloadPageData = !config.connectOnOpen;
  action.loadingTarget = DeferredLoadingTarget::code;
  // Built now but run only once deferAndGate lets it through, so it takes its own trimmed copy of
  // the account and does not read the form again. The tab and the dial code, however, are read
  // when it runs.
  action.run = [this, account = account.trimmed()]() -> kit::Task<NewLoginActionResult> {
    const std::optional<QString> text = co_await startGetCode(account);
    co_return text ? NewLoginActionResult::failed(text) : NewLoginActionResult::empty();
  };
  co_return co_await deferAndGate(std::move(action));
}

// Opens a flow, then asks for a challenge on it, which sends the code. Returns the text to show,
// or none when the code is out. The flow token stays in flowToken, where loginFetch needs it to
// verify the typed code.
kit::Task<std::optional<QString>> CommonLoginController::startGetCode(QString account) {
  auto self = shared_from_this();
  isSendingCode.set(true);
  const QString tab = currentTab();
  const bool phone = tab == QLatin1String("phone");
  LoginService::Account identifier;
  pb::Auth::CredentialMethod method = pb::Auth::CREDENTIAL_USERNAME_PASSWORD;
  // The phone tab sends the number in two parts: dial code 49 and account 1701234 become country
  // code "49" and number "1701234", with the phone code method.
  if (phone) {
    LoginService::Phone number;
    number.set_countrycode(dialCode.value().toStdString());
    number.set_number(account.toStdString());
    identifier.phone = number;
    method = pb::Auth::CREDENTIAL_PHONE_CODE;
  } else {
    identifier.email = account.toStdString();
    if (tab == QLatin1String("email")) method = pb::Auth::CREDENTIAL_EMAIL_CODE;
  }
  const AuthErrorChannel channel = tabChannel();
  std::optional<QString> answer;
  const auto opened = co_await loginService().flowInit(method, identifier);
  if (!opened.isSuccess || !opened.data) {
    answer = AuthErrorMessage::message(opened.errorCode.value_or(QString()), AuthErrorAction::send,
                                       opened.message.value_or(QString()), channel);
  } else {
    // Stored before the challenge, which names the flow by this token. It replaces the token of an
    // earlier request, so a code typed later is checked against the newest flow.
    flowToken = QString::fromStdString(opened.data->flowtoken());
    const auto challenged = co_await loginService().flowChallenge(flowToken.toStdString());
    if (!challenged.isSuccess || !challenged.data) {
      answer = AuthErrorMessage::message(challenged.errorCode.value_or(QString()), AuthErrorAction::send,
                                         challenged.message.value_or(QString()), channel);
    } else {
      // A successful call can still carry a refusal, which comes back as text. Only without such
      // text does the countdown start, so a refused request does not block the next try.
      answer = loginService().interpretLoginChallengeResult(*challenged.data, phone);
      if (!answer) {
        const auto wait = LoginService::resendWaitFromChallenge(*challenged.data);
        // The wait comes from the manager's answer, not from a fixed number, and
        // requestVerificationCode refuses new requests while this countdown runs.
        if (countdown != nullptr) countdown->startCountdown(static_cast<int>(wait));
        if (auto note = LoginService::longWaitCodeSentMessage(wait)) {
          emitUiAction(UiActionType::commonShowToast, *note, false);
        }
        if (errorManager != nullptr) errorManager->clearError(QStringLiteral("account"));
      }
    }
  }
  // Both failure branches fall through to this point, so the button is released after a refusal as
  // well as after a sent code.
  isSendingCode.set(false);
  co_return answer;
}

// ---- code and password sign-in --------------------------------------------------------

kit::Task<NewLoginActionResult> CommonLoginController::requestLogin(QString account, QString secret) {
  auto self = shared_from_this();
  clearAllErrors();
  isLoggingIn.set(true);
  DeferredAction action;
  action.requiresConnection = true;
  action.reloadPageData = !config.connectOnOpen;
  action.loadingTarget = DeferredLoadingTarget::login;
  // Both values are trimmed here, so " 123456 " is verified as "123456". requestUsernameLogin
  // passes its values on as typed.
  action.run = [this, account = account.trimmed(), secret = secret.trimmed()]() -> kit::Task<NewLoginActionResult> {
    const LoginAttemptResult attempt = co_await loginFetch(account, secret);
    // A failed attempt may have no message. That happens after a fatal flow error, which
    // handleLoginFailure has already shown as a toast.
    co_return attempt.ok ? NewLoginActionResult::empty() : NewLoginActionResult::failed(attempt.message);
  };
  co_return co_await deferAndGate(std::move(action));
}

kit::Task<NewLoginActionResult> CommonLoginController::requestUsernameLogin(QString username, QString password) {
  auto self = shared_from_this();
  clearAllErrors();
  isLoggingIn.set(true);
  DeferredAction action;
  action.requiresConnection = true;
  action.reloadPageData = !config.connectOnOpen;
  action.loadingTarget = DeferredLoadingTarget::login;
  // Takes the username form's values unchanged and goes to loginWithUsernamePwd, which does not
  // depend on the selected tab.
  action.run = [this, username, password]() -> kit::Task<NewLoginActionResult> {
    const LoginAttemptResult attempt = co_await loginWithUsernamePwd(username, password);
    co_return attempt.ok ? NewLoginActionResult::empty() : NewLoginActionResult::failed(attempt.message);
  };
  co_return co_await deferAndGate(std::move(action));
}

// Signs in with a code or a password, depending on isCodeLogin. A code continues the flow that
// startGetCode opened, while a password opens its own flow in passwordFlow.
kit::Task<LoginAttemptResult> CommonLoginController::loginFetch(QString account, QString secret) {
  auto self = shared_from_this();
  isLoggingIn.set(true);
  const QString tab = currentTab();
  const bool code = isCodeLogin.value();
  // The pending fields describe this attempt for writeLastLoginSnapshot. They are filled before
  // the request because success may come much later, through onMfaResult, when the form's values
  // are no longer at hand. The phone fields are emptied first so that an email or username attempt
  // does not inherit them.
  pendingPhoneCountryCode.clear();
  pendingPhoneIsoCode.clear();
  if (tab == QLatin1String("phone")) {
    pendingLoginMethod = QStringLiteral("phone");
    // With dial code 49 and account 1701234 the remembered name is "+49 1701234". The two codes
    // are also kept apart below, so the country need not be read back out of this text.
    pendingLoginAccount = QStringLiteral("+") + dialCode.value() + QStringLiteral(" ") + account;
    pendingAccountType = code ? QString() : QStringLiteral("password");
    pendingPhoneCountryCode = dialCode.value();
    pendingPhoneIsoCode = isoCode;
  } else if (tab == QLatin1String("email")) {
    pendingLoginMethod = QStringLiteral("email");
    pendingLoginAccount = account;
    pendingAccountType = code ? QString() : QStringLiteral("password");
  } else {
    pendingLoginMethod = QStringLiteral("username");
    pendingLoginAccount = account;
    pendingAccountType.clear();
  }

  LoginAttemptResult attempt;
  if (code) {
    // A code means nothing without the flow it was sent for. No request is made: the view is told
    // to leave the code input and the attempt fails with the expired text. The loading flag is
    // lowered here because this return skips the one at the end.
    if (flowToken.isEmpty()) {
      isLoggingIn.set(false);
      emitUiAction(UiActionType::loginExitCodeInput);
      co_return LoginAttemptResult{false, i18n::tr(QStringLiteral("flowExpired"))};
    }
    login::FlowCredentials credentials;
    credentials.code = secret.toStdString();
    auto verified = co_await loginService().flowVerify(flowToken.toStdString(), invitationCode.toStdString(),
                                                       credentials);
    // The result is moved into the handler, which also carries out what a success leads to, such
    // as storing the session or opening the MFA step.
    const VerifyOutcome outcome = co_await handleVerifyResult(std::move(verified), AuthErrorAction::verify,
                                                              tabChannel());
    attempt = {outcome.ok, outcome.message};
  } else {
    const pb::Auth::CredentialMethod method = tab == QLatin1String("phone")   ? pb::Auth::CREDENTIAL_PHONE_PASSWORD
                                              : tab == QLatin1String("email") ? pb::Auth::CREDENTIAL_EMAIL_PASSWORD
                                                                              : pb::Auth::CREDENTIAL_USERNAME_PASSWORD;
    attempt = co_await passwordFlow(method, account, secret, tabChannel());
  }
  isLoggingIn.set(false);
  co_return attempt;
}

kit::Task<LoginAttemptResult> CommonLoginController::loginWithUsernamePwd(QString username, QString password) {
  auto self = shared_from_this();
  isLoggingIn.set(true);
  // Turns the screen to password mode, and the method and channel are fixed to username below,
  // whatever tab is current.
  isCodeLogin.set(false);
  pendingLoginMethod = QStringLiteral("username");
  pendingLoginAccount = username;
  pendingAccountType.clear();
  pendingPhoneCountryCode.clear();
  pendingPhoneIsoCode.clear();
  const LoginAttemptResult attempt =
      co_await passwordFlow(pb::Auth::CREDENTIAL_USERNAME_PASSWORD, username, password, AuthErrorChannel::username);
  isLoggingIn.set(false);
  co_return attempt;
}

// Opens a flow and verifies the password on it in one go, with no challenge between. The
// identifier field has to fit the method: phone and email methods fill their own, and any other
// method fills the username.
kit::Task<LoginAttemptResult> CommonLoginController::passwordFlow(pb::Auth::CredentialMethod method, QString account,
                                                                  QString secret, AuthErrorChannel channel) {
  auto self = shared_from_this();
  LoginService::Account identifier;
  if (method == pb::Auth::CREDENTIAL_PHONE_PASSWORD) {
    LoginService::Phone number;
    number.set_countrycode(dialCode.value().toStdString());
    number.set_number(account.toStdString());
    identifier.phone = number;
  } else if (method == pb::Auth::CREDENTIAL_EMAIL_PASSWORD) {
    identifier.email = account.toStdString();
  } else {
    identifier.username = account.toStdString();
  }
  const auto opened = co_await loginService().flowInit(method, identifier);
  if (!opened.isSuccess || !opened.data) {
    // The flow never opened, so there is no new token to store. The text can be none even though
    // the attempt failed.
    const auto text = handleLoginFailure(opened.message.value_or(QString()), opened.errorCode,
                                         AuthErrorAction::loginPassword, channel);
    co_return LoginAttemptResult{false, text};
  }
  // Kept in the member and not just locally, because a second factor goes on with the same flow.
  flowToken = QString::fromStdString(opened.data->flowtoken());
  login::FlowCredentials credentials;
  credentials.password = secret.toStdString();
  auto verified =
      co_await loginService().flowVerify(flowToken.toStdString(), invitationCode.toStdString(), credentials);
  const VerifyOutcome outcome =
      co_await handleVerifyResult(std::move(verified), AuthErrorAction::loginPassword, channel);
  co_return LoginAttemptResult{outcome.ok, outcome.message};
}

// ---- results --------------------------------------------------------------------------

kit::Task<CommonLoginController::VerifyOutcome> CommonLoginController::handleVerifyResult(
    ApiResult<FlowResult> result, AuthErrorAction action, AuthErrorChannel channel) {
  auto self = shared_from_this();
  if (result.isSuccess && result.data) {
    const std::optional<QString> failure = co_await handleFlowResult(*result.data);
    // Here ok means "no failure", not "signed in": an answer that asks for a second factor also
    // gives ok, and the sign-in is then finished through onMfaResult.
    co_return VerifyOutcome{!failure, failure};
  }
  co_return VerifyOutcome{false, handleLoginFailure(result.message.value_or(QString()), result.errorCode, action,
                                                    channel)};
}

kit::Task<std::optional<QString>> CommonLoginController::handleFlowResult(FlowResult result) {
  auto self = shared_from_this();
  // An answer may bring a new token for the next step of the flow. One without a token leaves the
  // held one in place.
  if (!result.flowtoken().empty()) flowToken = QString::fromStdString(result.flowtoken());
  switch (result.state()) {
    case pb::Auth::LOGIN_FLOW_AUTHENTICATED: {
      const QString access = QString::fromStdString(result.token().accesstoken());
      const QString refresh = QString::fromStdString(result.token().refreshtoken());
      // The flow is over once the manager has authenticated, so its token is dropped even if the
      // session tokens turn out to be missing.
      flowToken.clear();
      if (access.isEmpty() || refresh.isEmpty()) {
        // A signed-in answer without a session is no sign-in.
        logUtil().error(QStringLiteral("Login flow authenticated without tokens"), QStringLiteral("login"));
        co_return i18n::tr(QStringLiteral("systemErrorTryAgainLater"));
      }
      co_await handleProcessLoginSuccessTokens(access, refresh);
      break;
    }
    case pb::Auth::LOGIN_FLOW_MFA_VERIFY:
      // Set before the step, so that whoever observes the step change already finds the result it
      // belongs to.
      pendingFlowResult = result;
      step.set(LoginStep::mfaVerify);
      break;
    case pb::Auth::LOGIN_FLOW_MFA_SETUP:
      pendingFlowResult = result;
      step.set(LoginStep::mfaSetup);
      break;
    default:
      break;
  }
  co_return std::nullopt;
}

// Turns a failed call into the text for the form. With "shared.auth.flow_token_expired" it instead
// resets the flow, goes back to the login step, shows a toast and returns none, so callers must
// not read none as success.
std::optional<QString> CommonLoginController::handleLoginFailure(const QString& message,
                                                                 const std::optional<QString>& errorCode,
                                                                 AuthErrorAction action, AuthErrorChannel channel) {
  if (isFlowFatal(errorCode)) {
    flowToken.clear();
    pendingFlowResult.reset();
    step.set(LoginStep::login);
    // Comes with the return to the form, so a field error from the dead flow does not stay beside
    // the toast.
    clearAllErrors();
    emitUiAction(UiActionType::loginExitCodeInput);
    emitUiAction(UiActionType::commonShowToast, AuthErrorMessage::flowFatalMessage(*errorCode), true, kErrorToast);
    return std::nullopt;
  }
  const QString text = AuthErrorMessage::message(errorCode.value_or(QString()), action, message, channel);
  // A network failure gets a toast in addition to the returned text, since it concerns the
  // connection and not just the field the text is shown at.
  if (isNetworkFailure(message)) {
    emitUiAction(UiActionType::commonShowToast, i18n::tr(QStringLiteral("deadlineExceeded")), true, kErrorToast);
  }
  return text;
}

void CommonLoginController::onMfaResult(const FlowResult& result) {
  // The controller and the result are parameters, not captures. Parameters are copied into the
  // coroutine's frame, while captures would live in the lambda object, which is gone when this
  // function returns.
  auto run = [](std::shared_ptr<CommonLoginController> self, FlowResult copy) -> kit::Task<void> {
    const std::optional<QString> failure = co_await self->handleFlowResult(std::move(copy));
    if (failure) self->emitUiAction(UiActionType::commonShowToast, *failure, true, kErrorToast);
  };
  auto started = run(shared_from_this(), result);
}

// Drops the flow and goes back to the form. An absent or empty code ends it silently; a code adds
// a toast with its message.
void CommonLoginController::onMfaCancel(std::optional<QString> errorCode) {
  flowToken.clear();
  pendingFlowResult.reset();
  step.set(LoginStep::login);
  if (errorCode && !errorCode->isEmpty()) {
    emitUiAction(UiActionType::commonShowToast, AuthErrorMessage::flowFatalMessage(*errorCode), true, kErrorToast);
  }
}

// ---- success --------------------------------------------------------------------------

kit::Task<void> CommonLoginController::handleProcessLoginSuccessTokens(QString access, QString refresh) {
  auto self = shared_from_this();
  // The session is stored before anything else, so the user info request below runs with the new
  // tokens. Without a user model they go straight to storage.
  if (UserModel* model = userModel()) {
    model->updateToken(access, refresh, true);
  } else {
    UserLoginStorage::setAccessToken(access);
    UserLoginStorage::setRefreshToken(refresh);
  }
  invitationCode.clear();
  // Both are reset because the static tick outlives this controller: clearing only the observable
  // would let the next sign-in screen start as agreed.
  agreedThisRun() = false;
  agreed.set(false);
  // Written before the wait below, so the last login is remembered even if navigation is then
  // skipped.
  writeLastLoginSnapshot();
  // Read before the suspension point, to be compared with the address found after it.
  const QString managerBefore = currentManagerAddress();
  const bool fetch = pendingLoginMethod == QLatin1String("passkey") || pendingLoginMethod == QLatin1String("apple") ||
                     Config::newLoginMethodResp().get(QStringLiteral("passkey")).value_or(false);
  if (fetch) {
    co_await logUtil().enterAccountTransition();
    if (UserService* users = userService()) co_await users->getUserInfo();
  }
  // While the user info loads, the user may switch manager or the session may be cleared. If the
  // address has changed or the access token is empty, this sign-in no longer counts and must not
  // open the home page.
  const bool managerChanged = currentManagerAddress() != managerBefore;
  const bool sessionCleared = UserLoginStorage::getAccessToken().isEmpty();
  if (managerChanged || sessionCleared) {
    logUtil().info(QStringLiteral("Login navigate home skipped: session changed during getUserInfo managerChanged=%1 "
                                  "sessionCleared=%2")
                       .arg(managerChanged ? "true" : "false", sessionCleared ? "true" : "false"),
                   QStringLiteral("login"));
    co_return;
  }
  // When an invitation is completed here and the answer is true, the home navigation is left out.
  // With skipInvitationAfterLogin set, the coordinator is not asked at all.
  if (!config.skipInvitationAfterLogin && co_await invitations().completeAuthentication()) co_return;
  emitUiAction(UiActionType::commonNavigate, QStringLiteral("/home"));
}

void CommonLoginController::writeLastLoginSnapshot() {
  // A passkey has no typed account, so a translated label stands in and each other field is
  // blanked. Otherwise the details of an earlier phone login would remain beside it.
  if (pendingLoginMethod == QLatin1String("passkey")) {
    UserLoginStorage::setLastLoginMethod(QStringLiteral("passkey"));
    UserLoginStorage::setLastLoginAccount(i18n::tr(QStringLiteral("passkeyLogin")));
    UserLoginStorage::setLastLoginAccountId(QString());
    UserLoginStorage::setLastLoginPhoneCountryCode(QString());
    UserLoginStorage::setLastLoginPhoneIsoCode(QString());
    UserLoginStorage::setLastLoginAccountType(QString());
    return;
  }
  if (!pendingLoginMethod.isEmpty()) UserLoginStorage::setLastLoginMethod(pendingLoginMethod);
  if (!pendingLoginAccount.isEmpty()) {
    // A known method with no account, as with Apple, blanks the stored account, so the previous
    // user's name is not paired with the new method. With neither known, both stored values stay.
    UserLoginStorage::setLastLoginAccount(pendingLoginAccount);
  } else if (!pendingLoginMethod.isEmpty()) {
    UserLoginStorage::setLastLoginAccount(QString());
  }
  const UserModel* model = userModel();
  if (model != nullptr && !model->accountId.isEmpty()) UserLoginStorage::setLastLoginAccountId(model->accountId);
  // The two codes are stored as a pair or not at all: "49" with "DE" is kept, while "49" with an
  // empty ISO code blanks both.
  const bool phoneCodes = pendingLoginMethod == QLatin1String("phone") && !pendingPhoneCountryCode.isEmpty() &&
                          !pendingPhoneIsoCode.isEmpty();
  UserLoginStorage::setLastLoginPhoneCountryCode(phoneCodes ? pendingPhoneCountryCode : QString());
  UserLoginStorage::setLastLoginPhoneIsoCode(phoneCodes ? pendingPhoneIsoCode : QString());
  UserLoginStorage::setLastLoginAccountType(pendingAccountType);
}

// ---- Google and Apple ------------------------------------------------------------------

kit::Task<void> CommonLoginController::googleLogin() {
  auto self = shared_from_this();
  // The flag is shared with Apple, so only one provider sign-in runs at a time.
  if (providerSignInInProgress) co_return;
  DeferredAction action;
  action.reloadPageData = !config.connectOnOpen;
  // No connection is asked for up front: the token comes from the view first, and
  // loginWithGoogleIdToken then connects. The lambda object must live until the coroutine ends,
  // because this is read through it after each wait.
  action.run = [this]() -> kit::Task<NewLoginActionResult> {
    // Checked again because the action may have waited at the gate while another provider sign-in
    // started.
    if (providerSignInInProgress) co_return NewLoginActionResult::empty();
    providerSignInInProgress = true;
    // The completer and the id are in place before the view is asked, so even an immediate answer
    // finds them. A completer that is still open is waited on without a second request.
    if (!googleTokenCompleter_ || googleTokenCompleter_->isCompleted()) {
      googleTokenCompleter_ = std::make_shared<kit::Completer<std::optional<QString>>>();
      pendingGoogleRequestIds_.clear();
      const int id = ++googleRequestSeq_;
      pendingGoogleRequestIds_.insert(id);
      emitUiAction(UiActionType::loginRequestGoogleSignIn, id);
    }
    auto waiting = googleTokenCompleter_->future();
    const std::optional<QString> token = co_await waiting;
    // An exception from the sign-in is swallowed so that the lines below still run. Without them
    // the flag would stay up and block later Google and Apple attempts.
    try {
      if (token && !token->isEmpty()) co_await loginWithGoogleIdToken(*token);
    } catch (...) {
    }
    providerSignInInProgress = false;
    googleTokenCompleter_.reset();
    pendingGoogleRequestIds_.clear();
    co_return NewLoginActionResult::empty();
  };
  co_await deferAndGate(std::move(action));
}

// Hands the view's answer to the waiting action. An answer is dropped when nobody waits or when
// its id is not pending: with 3 pending, an answer for 2 changes nothing.
void CommonLoginController::completeGoogleIdToken(std::optional<QString> idToken, std::optional<int> requestId,
                                                  std::optional<QString> email) {
  if (!googleTokenCompleter_ || googleTokenCompleter_->isCompleted()) return;
  if (requestId && !pendingGoogleRequestIds_.contains(*requestId)) return;  // stale
  // Stored before the token is handed over, because completing can resume the waiting action, and
  // its success writes this account to the snapshot.
  if (email && !email->isEmpty()) {
    pendingLoginAccount = *email;
    pendingAccountType.clear();
  }
  if (idToken && !idToken->isEmpty()) {
    pendingGoogleRequestIds_.clear();
    googleTokenCompleter_->complete(idToken);
    return;
  }
  // An empty answer settles only its own request, and one without an id settles them all. The wait
  // ends without a token once no request is left: if 3 was the only one, its empty answer ends it.
  if (requestId) {
    pendingGoogleRequestIds_.erase(*requestId);
  } else {
    pendingGoogleRequestIds_.clear();
  }
  if (pendingGoogleRequestIds_.empty()) googleTokenCompleter_->complete(std::optional<QString>());
}

kit::Task<void> CommonLoginController::loginWithGoogleIdToken(QString token) {
  auto self = shared_from_this();
  pendingLoginMethod = QStringLiteral("google");
  if (pendingLoginAccount.isEmpty()) pendingLoginAccount = QStringLiteral("Google");
  pendingAccountType.clear();
  co_await ensureConnectedThen([this, token]() -> kit::Task<void> {
    co_await providerVerify(pb::Auth::CREDENTIAL_GOOGLE, token);
  });
}

kit::Task<void> CommonLoginController::appleLogin() {
  auto self = shared_from_this();
  DeferredAction action;
  action.reloadPageData = !config.connectOnOpen;
  action.showConnectLoading = true;
  action.run = [this]() -> kit::Task<NewLoginActionResult> {
    if (providerSignInInProgress) co_return NewLoginActionResult::empty();
    providerSignInInProgress = true;
    // Releases an older wait with no token, so its coroutine does not stay suspended after its
    // completer is replaced.
    if (appleTokenCompleter_ && !appleTokenCompleter_->isCompleted()) {
      appleTokenCompleter_->complete(std::optional<QString>());
    }
    // Also held locally, so the wait does not depend on the member, which a later attempt may
    // replace.
    auto completer = std::make_shared<kit::Completer<std::optional<QString>>>();
    appleTokenCompleter_ = completer;
    const int id = ++appleRequestSeq_;
    activeAppleRequestId_ = id;
    // The loading display and the request carry the same id, which ties the later hide call and
    // the answer to this attempt.
    emitUiAction(UiActionType::loginShowCancelableLoading, true, QStringLiteral("apple"), id);
    emitUiAction(UiActionType::loginRequestAppleSignIn, id);
    auto waiting = completer->future();
    std::optional<QString> token;
    // An error while waiting counts as no token, so the loading display is still taken down.
    try {
      token = co_await waiting;
    } catch (...) {
    }
    emitUiAction(UiActionType::loginShowCancelableLoading, false, QVariant(), id);
    // Only this attempt's own state is cleared. If a newer one has put in its id or completer
    // during the wait, those must stay.
    if (activeAppleRequestId_ == id) activeAppleRequestId_.reset();
    if (appleTokenCompleter_ == completer) appleTokenCompleter_.reset();
    try {
      if (token && !token->isEmpty()) co_await loginWithAppleIdentityToken(*token);
    } catch (...) {
    }
    providerSignInInProgress = false;
    co_return NewLoginActionResult::empty();
  };
  co_await deferAndGate(std::move(action));
}

void CommonLoginController::completeAppleIdentityToken(std::optional<QString> identityToken,
                                                       std::optional<int> requestId) {
  // An id is also stale when no request is active, since a set optional differs from an empty one.
  // An answer without an id is taken for the current wait.
  if (requestId && requestId != activeAppleRequestId_) return;  // stale
  if (appleTokenCompleter_ && !appleTokenCompleter_->isCompleted()) appleTokenCompleter_->complete(identityToken);
}

kit::Task<void> CommonLoginController::loginWithAppleIdentityToken(QString token) {
  auto self = shared_from_this();
  pendingLoginMethod = QStringLiteral("apple");
  // Emptied so that the snapshot blanks the stored account instead of keeping a name from an
  // earlier attempt.
  pendingLoginAccount.clear();
  pendingAccountType.clear();
  co_await ensureConnectedThen([this, token]() -> kit::Task<void> {
    co_await providerVerify(pb::Auth::CREDENTIAL_APPLE, token);
  });
}

// Opens a flow without an account, because the provider's token says who signs in, and verifies
// the token on it. The channel is unknown as no form field is involved.
kit::Task<void> CommonLoginController::providerVerify(pb::Auth::CredentialMethod method, QString token) {
  auto self = shared_from_this();
  std::optional<QString> text;
  const auto opened = co_await loginService().flowInit(method);
  if (!opened.isSuccess || !opened.data) {
    text = handleLoginFailure(opened.message.value_or(QString()), opened.errorCode, AuthErrorAction::verify,
                              AuthErrorChannel::unknown);
  } else {
    flowToken = QString::fromStdString(opened.data->flowtoken());
    login::FlowCredentials credentials;
    if (method == pb::Auth::CREDENTIAL_APPLE) {
      credentials.appleIdToken = token.toStdString();
    } else {
      credentials.googleIdToken = token.toStdString();
    }
    auto verified =
        co_await loginService().flowVerify(flowToken.toStdString(), invitationCode.toStdString(), credentials);
    const VerifyOutcome outcome =
        co_await handleVerifyResult(std::move(verified), AuthErrorAction::verify, AuthErrorChannel::unknown);
    text = outcome.message;
  }
  // Shown like the code and password failures; the provider path hands no result to the view.
  if (text && !text->isEmpty()) emitUiAction(UiActionType::commonShowToast, *text, true, kErrorToast);
}

// ---- passkey --------------------------------------------------------------------------

kit::Task<void> CommonLoginController::passkeyLogin(bool strictAccountMatch) {
  auto self = shared_from_this();
  // Checked and raised before the first suspension, so a second call during the gate returns at
  // once.
  if (passkeyInProgress) co_return;
  passkeyInProgress = true;
  isPasskeyLoggingIn.set(true);
  pendingLoginMethod = QStringLiteral("passkey");
  pendingLoginAccount = i18n::tr(QStringLiteral("passkeyLogin"));
  pendingAccountType.clear();
  DeferredAction action;
  action.requiresConnection = true;
  const ManagerConfig* models = managerConfig();
  const bool methodsHeld = models != nullptr && models->loginMethods.value().has_value();
  // After a connection on opening, page data is reloaded only if the login methods are still
  // missing; otherwise it is always asked for.
  action.reloadPageData = config.connectOnOpen ? !methodsHeld : true;
  action.loadingTarget = DeferredLoadingTarget::passkey;
  action.run = [this, strictAccountMatch]() -> kit::Task<NewLoginActionResult> {
    // This platform offers no passkey sign-in: nothing goes to the manager.
    if (strictAccountMatch) emitUiAction(UiActionType::commonSetState);
    co_return NewLoginActionResult::empty();
  };
  // The flags have to come down on both ways out, and the exception still reaches the caller.
  try {
    co_await deferAndGate(std::move(action));
  } catch (...) {
    isPasskeyLoggingIn.set(false);
    passkeyInProgress = false;
    throw;
  }
  isPasskeyLoggingIn.set(false);
  passkeyInProgress = false;
}

}  // namespace app
