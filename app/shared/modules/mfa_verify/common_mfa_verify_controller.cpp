/*
 * Runs the verification half of MFA: it offers the factors named in a login flow result, requests
 * codes for SMS and e-mail, and submits the six-digit code. sendCode() and submit() are coroutines
 * that call LoginService with the flow token and report through observables, errorManager fields
 * and toasts. A code sent by sendCode() is recorded per method in codeSent, which submit()
 * requires for anything but TOTP. The flow ends through onResult_ on success, or through onCancel_
 * when the user leaves or the flow can't go on.
 */
#include "app/shared/modules/mfa_verify/common_mfa_verify_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/utils/mfa_method_order.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/net/closed_enum.h"
#include "app/shared/net/login/login_service.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using errors::AuthErrorAction;
using errors::AuthErrorChannel;
using errors::AuthErrorMessage;

namespace {

const QString kErrorToast = QStringLiteral("mfa.verify.error.toast");
const QString kCodeField = QStringLiteral("code");

// Translates the protocol's method into the kind that MfaMethodOrder sorts by; unlisted methods
// become other.
apputil::MfaMethodKind kindOf(pb::Auth::MfaMethod method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return apputil::MfaMethodKind::totp;
    case pb::Auth::MFA_METHOD_SMS:
      return apputil::MfaMethodKind::sms;
    case pb::Auth::MFA_METHOD_EMAIL:
      return apputil::MfaMethodKind::email;
    default:
      return apputil::MfaMethodKind::other;
  }
}

}  // namespace

// The channel lets AuthErrorMessage word an error for the method in use.
AuthErrorChannel channelOfMfaMethod(pb::Auth::MfaMethod method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return AuthErrorChannel::totp;
    case pb::Auth::MFA_METHOD_SMS:
      return AuthErrorChannel::phone;
    case pb::Auth::MFA_METHOD_EMAIL:
      return AuthErrorChannel::email;
    default:
      return AuthErrorChannel::unknown;
  }
}

// Entries with an unspecified method are dropped. The rest are sorted by MfaMethodOrder, so
// selectedTab is an index into this sorted list, not into the order of the flow result.
std::vector<MfaVerifyFactor> CommonMfaVerifyController::buildFactors(const FlowResult& result) {
  std::vector<MfaVerifyFactor> offered;
  for (const auto& info : result.availablemfamethods()) {
    const auto method = net::readEnum(info.method());
    if (method == pb::Auth::MFA_METHOD_UNSPECIFIED) continue;
    offered.push_back({method, QString::fromStdString(info.maskedtarget()), QString::fromStdString(info.countrycode())});
  }
  return apputil::MfaMethodOrder::sorted<MfaVerifyFactor>(
      offered, [](const MfaVerifyFactor& factor) { return kindOf(factor.method); });
}

CommonMfaVerifyController::CommonMfaVerifyController(QString token, const FlowResult& result,
                                                     MfaResultCallback onResult, MfaCancelCallback onCancel,
                                                     std::shared_ptr<LoginService> loginService)
    : flowToken(std::move(token)),
      factors(buildFactors(result)),
      onResult_(std::move(onResult)),
      onCancel_(std::move(onCancel)),
      loginService_(std::move(loginService)) {
  errorManager.getError(kCodeField);
}

CommonMfaVerifyController::~CommonMfaVerifyController() {
  // onClose() may already have disposed these timers, and it leaves them in the map, so dispose()
  // has to bear a second call.
  for (auto& [method, countdown] : countdowns_) countdown->dispose();
}

// Resolved on first use and then kept: the service given to the constructor comes first, then the
// one registered with the locator, then one made by fromLocator().
LoginService& CommonMfaVerifyController::loginService() {
  if (!loginService_) {
    loginService_ = kit::Locator::instance().find<LoginService>();
    if (!loginService_) loginService_ = LoginService::fromLocator({});
  }
  return *loginService_;
}

std::optional<MfaVerifyFactor> CommonMfaVerifyController::currentFactor() const {
  // This check must come before the clamp, whose upper bound would be -1 for an empty list, and
  // std::clamp is undefined when the bounds are reversed. With two factors, a tab of 5 becomes 1.
  if (factors.empty()) return std::nullopt;
  const int index = std::clamp(selectedTab.value(), 0, static_cast<int>(factors.size()) - 1);
  return factors[static_cast<size_t>(index)];
}

bool CommonMfaVerifyController::currentIsTotp() const {
  const auto factor = currentFactor();
  return factor && factor->method == pb::Auth::MFA_METHOD_TOTP;
}

// A method without an entry counts as not sent.
bool CommonMfaVerifyController::codeSentFor(MfaMethod method) const {
  const auto& entries = codeSent.value();
  auto it = entries.find(method);
  return it != entries.end() && it->second;
}

bool CommonMfaVerifyController::currentCodeSent() const {
  const auto factor = currentFactor();
  return factor && codeSentFor(factor->method);
}

// Timers are made on demand, one per method, so a running wait for SMS does not hold up e-mail.
// They are held by pointer, so a returned reference stays good while the map gains entries.
CountDownTimerManager& CommonMfaVerifyController::countdownFor(MfaMethod method) {
  auto& slot = countdowns_[method];
  if (!slot) slot = std::make_unique<CountDownTimerManager>();
  return *slot;
}

CountDownTimerManager& CommonMfaVerifyController::currentCountdown() {
  const auto factor = currentFactor();
  // With no factor, the unspecified slot supplies an idle timer, so callers get a reference in any
  // case.
  return countdownFor(factor ? factor->method : pb::Auth::MFA_METHOD_UNSPECIFIED);
}

// Ignores an index out of range or already selected. Errors belong to the tab being left and are
// cleared, while codeSent and the countdowns are kept for a return to it.
void CommonMfaVerifyController::changeTab(int index) {
  if (index < 0 || index >= static_cast<int>(factors.size()) || index == selectedTab.value()) return;
  selectedTab.set(index);
  errorManager.clearAll();
}

void CommonMfaVerifyController::errorToast(const QString& text) {
  emitUiAction(UiActionType::commonShowToast, text, true, kErrorToast);
}

kit::Task<void> CommonMfaVerifyController::sendCode() {
  // Holds the controller alive across the co_await, even if the screen drops it meanwhile.
  auto self = shared_from_this();
  const auto factor = currentFactor();
  if (!factor || factor->method == pb::Auth::MFA_METHOD_TOTP) co_return;
  // Fixed before the request, so if the user changes tab while waiting, the result is still booked
  // to the method it was sent for.
  const MfaMethod method = factor->method;
  CountDownTimerManager& countdown = countdownFor(method);
  // One request at a time across all methods, but the countdown blocks only its own method.
  if (sending.value() || countdown.isCounting.value()) co_return;
  errorManager.clearAll();
  sending.set(true);
  const auto answer = co_await loginService().flowChallenge(flowToken.toStdString(), method);
  // Reset before the answer is examined, so none of the returns below leaves it set.
  sending.set(false);
  if (!answer.isSuccess || !answer.data) {
    errorToast(AuthErrorMessage::message(answer.errorCode.value_or(QString()), AuthErrorAction::send,
                                         answer.message.value_or(QString()), channelOfMfaMethod(method)));
    co_return;
  }
  // A successful reply can still hold a refusal, which comes back as the text to show.
  if (const auto refused = loginService().interpretLoginChallengeResult(*answer.data, method == pb::Auth::MFA_METHOD_SMS)) {
    errorToast(*refused);
    co_return;
  }
  // Reached after both checks have passed; this entry is what lets submit() accept a code for the
  // method.
  codeSent.set(method, true);
  const auto wait = LoginService::resendWaitFromChallenge(*answer.data);
  countdown.startCountdown(static_cast<int>(wait));
  if (const auto longWait = LoginService::longWaitCodeSentMessage(wait)) {
    emitUiAction(UiActionType::commonShowToast, *longWait, false);
  }
}

kit::Task<void> CommonMfaVerifyController::submit(QString code) {
  auto self = shared_from_this();
  const auto factor = currentFactor();
  if (!factor || submitting.value()) co_return;
  // A code such as 12345 stops here with a field error, before any request is made.
  if (code.size() != 6) {
    errorManager.setError(kCodeField, i18n::Languages::bilingual(QStringLiteral("enterCode")));
    co_return;
  }
  const bool totp = factor->method == pb::Auth::MFA_METHOD_TOTP;
  // A TOTP passcode comes from the user's own app, so there is no earlier send to insist on.
  if (!totp && !codeSentFor(factor->method)) {
    errorManager.setError(kCodeField, i18n::Languages::bilingual(QStringLiteral("sendCodeBeforeVerify")));
    co_return;
  }
  errorManager.clearAll();
  // This flag and the loading action span both requests and are undone before the answer is
  // handled, so onResult_ and onCancel_ run with the controller idle.
  submitting.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  if (totp) {
    // The manager expects the TOTP challenge before the passcode; its answer says nothing.
    auto challenged = co_await loginService().flowChallenge(flowToken.toStdString(), pb::Auth::MFA_METHOD_TOTP);
    (void)challenged;
  }
  const auto answer = co_await loginService().flowMfaVerify(code.toStdString(), flowToken.toStdString());
  emitUiAction(UiActionType::commonLoading, false);
  submitting.set(false);
  if (answer.isSuccess && answer.data) {
    if (onResult_) onResult_(*answer.data);
    co_return;
  }
  const QString errorCode = answer.errorCode.value_or(QString());
  // A fatal code ends the flow through abort(). Other errors give a toast and leave the controller
  // ready for another try.
  if (errors::ErrorCodes::isFlowFatal(errorCode)) {
    abort(errorCode);
    co_return;
  }
  errorToast(AuthErrorMessage::message(errorCode, AuthErrorAction::verify, answer.message.value_or(QString()),
                                       channelOfMfaMethod(factor->method)));
}

void CommonMfaVerifyController::cancel() {
  // The empty value tells the host that the user left; abort() passes an error code instead.
  if (onCancel_) onCancel_(std::nullopt);
}

void CommonMfaVerifyController::abort(const QString& code) {
  errorManager.clearAll();
  if (onCancel_) onCancel_(code);
}

void CommonMfaVerifyController::onClose() {
  for (auto& [method, countdown] : countdowns_) countdown->dispose();
  appbase::BaseController::onClose();
}

}  // namespace app
