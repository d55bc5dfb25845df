/*
 * Holds the state of MFA setup and runs its requests. A TOTP factor is fetched by refreshTotp and
 * confirmed from the main step; a phone or e-mail factor first goes through sendBindCode, which
 * records the pending target and moves to the code step, where resendCode and confirm work from
 * that record. Each request coroutine keeps the controller alive through a shared pointer, so the
 * object must be owned by one. Errors that end the flow go to the cancel callback, while others
 * become a toast or a field error and leave the user on the same step.
 */
#include "app/shared/modules/mfa_setup/common_mfa_setup_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/utils/get_reg_exp.h"
#include "app/shared/common/utils/mfa_method_order.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/mfa_verify/common_mfa_verify_controller.h"
#include "app/shared/net/closed_enum.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/totp_qr_image.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using errors::AuthErrorAction;
using errors::AuthErrorMessage;

namespace {

const QString kErrorToast = QStringLiteral("mfa.setup.error.toast");
const QString kAccountField = QStringLiteral("account");
const QString kCodeField = QStringLiteral("code");

// Used only for sorting; a method without a kind of its own, unspecified included, becomes other.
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

// Compares only the first four bytes, so a truncated or damaged PNG still passes.
bool isPng(const QByteArray& bytes) { return bytes.startsWith("\x89PNG"); }

}  // namespace

// The order made here is the tab order: selectedTab is an index into this list. factors is const,
// so an index keeps its meaning for the controller's lifetime.
std::vector<pb::Auth::MfaMethod> CommonMfaSetupController::buildFactors(const FlowResult& result) {
  std::vector<MfaMethod> offered;
  for (auto method : net::readEnumList<MfaMethod>(result.availablesetupmethods())) {
    if (method != pb::Auth::MFA_METHOD_UNSPECIFIED) offered.push_back(method);
  }
  return apputil::MfaMethodOrder::sorted<MfaMethod>(offered, [](const MfaMethod& m) { return kindOf(m); });
}

QByteArray CommonMfaSetupController::decodeQrImage(const std::string& totpImage) {
  QByteArray text = QByteArray::fromStdString(totpImage);
  // Accepts bare Base64 as well as a data URI. In "data:image/png;base64,iVBOR" the last comma is
  // at 21, so the text from 22 on is kept; Base64 itself contains no comma.
  if (text.startsWith("data:image")) text = text.mid(text.lastIndexOf(',') + 1);
  text = text.trimmed();
  // A missing image is not logged as an error, unlike text that fails to decode.
  if (text.isEmpty()) return {};
  const auto decoded = decodeTotpQrImage(text.toStdString());
  if (!decoded) {
    logUtil().error(QStringLiteral("decode totp qr error: not Base64 text"), QStringLiteral("mfa"));
    return {};
  }
  if (!isPng(*decoded)) {
    logUtil().error(QStringLiteral("decode totp qr error: not a PNG image"), QStringLiteral("mfa"));
    return {};
  }
  return *decoded;
}

CommonMfaSetupController::CommonMfaSetupController(QString token, const FlowResult& result,
                                                   MfaResultCallback onResult, MfaCancelCallback onCancel,
                                                   std::shared_ptr<LoginService> loginService)
    : flowToken(std::move(token)),
      factors(buildFactors(result)),
      onResult_(std::move(onResult)),
      onCancel_(std::move(onCancel)),
      loginService_(std::move(loginService)) {
  errorManager.getError(kAccountField);
  errorManager.getError(kCodeField);
}

CommonMfaSetupController::~CommonMfaSetupController() {
  for (auto& [method, countdown] : countdowns_) countdown->dispose();
}

// A service given to the constructor wins. Otherwise the first call looks one up or builds one,
// and the controller keeps it from then on.
LoginService& CommonMfaSetupController::loginService() {
  if (!loginService_) {
    loginService_ = kit::Locator::instance().find<LoginService>();
    if (!loginService_) loginService_ = LoginService::fromLocator({});
  }
  return *loginService_;
}

// Country codes are loaded only if SMS is offered, and a QR code is requested only if the first
// tab is TOTP; otherwise changeTab requests it when that tab is opened.
void CommonMfaSetupController::init() {
  if (std::find(factors.begin(), factors.end(), pb::Auth::MFA_METHOD_SMS) != factors.end()) loadCountryCodes();
  if (currentIsTotp()) auto started = refreshTotp();
}

std::optional<pb::Auth::MfaMethod> CommonMfaSetupController::currentFactor() const {
  // Must come before the clamp: with no factors the upper bound would be -1, below the lower one,
  // which std::clamp does not allow.
  if (factors.empty()) return std::nullopt;
  // With three factors, a selected tab of 5 gives index 2.
  const int index = std::clamp(selectedTab.value(), 0, static_cast<int>(factors.size()) - 1);
  return factors[static_cast<size_t>(index)];
}

// An empty optional never equals a method, so both checks are false when no factor is offered.
bool CommonMfaSetupController::currentIsTotp() const { return currentFactor() == pb::Auth::MFA_METHOD_TOTP; }
bool CommonMfaSetupController::currentIsPhone() const { return currentFactor() == pb::Auth::MFA_METHOD_SMS; }

// Timers are created on first use and kept per method, so a running SMS wait survives a switch to
// the e-mail tab. The map holds them by pointer and erases none, so the returned reference stays
// valid while the controller lives.
CountDownTimerManager& CommonMfaSetupController::countdownFor(MfaMethod method) {
  auto& slot = countdowns_[method];
  if (!slot) slot = std::make_unique<CountDownTimerManager>();
  return *slot;
}

CountDownTimerManager& CommonMfaSetupController::currentCountdown() {
  return countdownFor(currentFactor().value_or(pb::Auth::MFA_METHOD_UNSPECIFIED));
}

// Follows the method the last code was sent to, not the selected tab.
CountDownTimerManager& CommonMfaSetupController::pendingCountdown() { return countdownFor(pendingMethod); }

void CommonMfaSetupController::changeTab(int index) {
  // Choosing the current tab again does nothing, which also spares a new TOTP request. Leaving the
  // TOTP tab and coming back does fetch a new QR code.
  if (index < 0 || index >= static_cast<int>(factors.size()) || index == selectedTab.value()) return;
  selectedTab.set(index);
  errorManager.clearAll();
  if (currentIsTotp()) auto started = refreshTotp();
}

void CommonMfaSetupController::errorToast(const QString& text) {
  emitUiAction(UiActionType::commonShowToast, text, true, kErrorToast);
}

// ---- country ------------------------------------------------------------------------

void CommonMfaSetupController::loadCountryCodes() {
  countryCodesLoading.set(true);
  const auto answer = loginService().getCountryCodes();
  // A failed answer leaves the list as it was. If it is still empty, the next call falls back to
  // the service's default codes.
  if (answer.isSuccess && answer.data) countryCodes.assign(*answer.data);
  applyLocaleDefaultCountry();
  countryCodesLoading.set(false);
}

void CommonMfaSetupController::applyLocaleDefaultCountry() {
  // A country picked by the user is never replaced by a default.
  if (countryChosenByUser) return;
  if (!countryCodes.value().empty()) {
    if (const auto entry = LoginService::findDefaultCountry(countryCodes.value())) {
      // Fills the dial and ISO codes without marking a user choice and without setting
      // selectedCountry.
      syncCountryCode(*entry, false, false);
    }
    return;
  }
  isoCode = LoginService::defaultIsoCode();
  dialCode.set(dialCodeDigits(LoginService::defaultDialCode()));
  selectedCountry.set(std::nullopt);
}

// Keeps dialCode and isoCode in step: the first is sent with the number, the second decides which
// phone format validateAccount accepts. One leading plus is removed, so "+86" is stored as "86".
void CommonMfaSetupController::syncCountryCode(const CountryCodeEntity& entity, bool byUserSelection,
                                               bool updateSelected) {
  if (byUserSelection) countryChosenByUser = true;
  QString dial = entity.dialCode;
  if (dial.startsWith(QLatin1Char('+'))) dial.remove(0, 1);
  dialCode.set(dial);
  isoCode = entity.isoCode;
  if (updateSelected) selectedCountry.set(entity);
}

// ---- TOTP -----------------------------------------------------------------------------

kit::Task<void> CommonMfaSetupController::refreshTotp() {
  // Keeps the controller alive while the request is suspended, even if its owner lets go of it.
  auto self = shared_from_this();
  if (qrLoading.value()) co_return;
  qrLoading.set(true);
  // Cleared before the request, so a failed refresh or an image that cannot be decoded leaves no
  // old QR code on screen.
  qrImage.set({});
  const auto answer = co_await loginService().flowMfaSetupInitiate(flowToken.toStdString(), pb::Auth::MFA_METHOD_TOTP);
  qrLoading.set(false);
  if (!answer.isSuccess || !answer.data) {
    const QString code = answer.errorCode.value_or(QString());
    if (errors::ErrorCodes::isFlowFatal(code)) {
      abort(code);
      co_return;
    }
    errorToast(AuthErrorMessage::message(code, AuthErrorAction::verify, answer.message.value_or(QString())));
    co_return;
  }
  // Stored before the image is decoded, so the secret is available even when the QR code is not.
  if (UserModel* model = UserModel::instance()) {
    model->totpIssuer = QString::fromStdString(answer.data->totpissuer());
    model->totpSecret.set(QString::fromStdString(answer.data->totpsecret()));
  }
  const QByteArray image = decodeQrImage(answer.data->totpimage());
  if (!image.isEmpty()) qrImage.set(image);
}

// ---- bind code ------------------------------------------------------------------------

std::optional<QString> CommonMfaSetupController::validateAccount(const QString& raw) const {
  // The result is a translation key, not display text. Trimming applies to this check only:
  // sendBindCode neither trims nor validates its target, so the caller has to do both.
  const bool phone = currentIsPhone();
  const QString text = raw.trimmed();
  if (text.isEmpty()) return phone ? QStringLiteral("enterPhoneNumber") : QStringLiteral("enterEmail");
  if (phone && !apputil::GetRegExp::isPhone(text, isoCode)) return QStringLiteral("enterCorrectPhone");
  if (!phone && !apputil::GetRegExp::isEmail(text)) return QStringLiteral("enterCorrectEmail");
  return std::nullopt;
}

kit::Task<void> CommonMfaSetupController::sendBindCode(QString target) {
  auto self = shared_from_this();
  const auto factor = currentFactor();
  if (!factor || *factor == pb::Auth::MFA_METHOD_TOTP || sending.value()) co_return;
  // The method and the dial code are copied before the await, because the user can change the tab
  // or the country while the request runs.
  const MfaMethod method = *factor;
  CountDownTimerManager& countdown = countdownFor(method);
  // This is the timer that resendCode uses too. After going back, a new address for the same
  // method has to wait for it, while another method has its own timer.
  if (countdown.isCounting.value()) co_return;
  errorManager.clearAll();
  sending.set(true);
  const bool phone = method == pb::Auth::MFA_METHOD_SMS;
  const QString dial = dialCode.value();
  std::optional<std::string> email;
  std::optional<LoginService::Phone> phoneNumber;
  if (phone) {
    LoginService::Phone value;
    value.set_countrycode(dial.toStdString());
    value.set_number(target.toStdString());
    phoneNumber = value;
  } else {
    email = target.toStdString();
  }
  const auto answer = co_await loginService().flowMfaSetupInitiate(flowToken.toStdString(), method, email, phoneNumber);
  // Reset ahead of every return below; left set, it would block both sendBindCode and resendCode.
  sending.set(false);
  if (!answer.isSuccess || !answer.data) {
    const QString code = answer.errorCode.value_or(QString());
    if (errors::ErrorCodes::isFlowFatal(code)) {
      abort(code);
      co_return;
    }
    const QString text = AuthErrorMessage::message(code, AuthErrorAction::send, answer.message.value_or(QString()),
                                                   channelOfMfaMethod(method));
    // The main step shows only the account field, whatever the text's wording names.
    errors::BilingualText messages = code.isEmpty() ? errors::BilingualText{} : errors::getErrorMessageByCode(code, text);
    // With no code, or a code without texts of its own, the same text goes under both language
    // keys so that the field still shows an error.
    if (messages.isEmpty()) messages = {{QStringLiteral("zh"), text}, {QStringLiteral("en"), text}};
    errorManager.setError(kAccountField, messages);
    co_return;
  }
  // A successful answer can still carry a refusal. Then the main step stays, no timer starts and
  // the earlier pending values are kept.
  if (const auto refused = loginService().interpretMfaSetupCodeResult(*answer.data, phone)) {
    errorToast(*refused);
    co_return;
  }
  // Recorded only once the code was accepted for sending. If a code went out with dial code 86 and
  // the country is changed to 1 afterwards, a resend still uses 86.
  pendingTarget = target;
  pendingMethod = method;
  pendingDialCode = phone ? dial : QString();
  const auto wait = LoginService::resendWaitFromMfaSetupInit(*answer.data);
  countdown.startCountdown(static_cast<int>(wait));
  if (const auto longWait = LoginService::longWaitCodeSentMessage(wait)) {
    emitUiAction(UiActionType::commonShowToast, *longWait, false);
  }
  // Set last, so that observers of the step find the pending values and the timer ready.
  step.set(MfaSetupStep::code);
}

// Repeats the send with the pending values and ignores the current tab and country. Failures go to
// a toast instead of the account field, and the step does not change.
kit::Task<void> CommonMfaSetupController::resendCode() {
  auto self = shared_from_this();
  if (pendingTarget.isEmpty() || pendingMethod == pb::Auth::MFA_METHOD_UNSPECIFIED || sending.value()) co_return;
  const MfaMethod method = pendingMethod;
  CountDownTimerManager& countdown = countdownFor(method);
  if (countdown.isCounting.value()) co_return;
  sending.set(true);
  const bool phone = method == pb::Auth::MFA_METHOD_SMS;
  std::optional<std::string> email;
  std::optional<LoginService::Phone> phoneNumber;
  if (phone) {
    LoginService::Phone value;
    value.set_countrycode(pendingDialCode.toStdString());
    value.set_number(pendingTarget.toStdString());
    phoneNumber = value;
  } else {
    email = pendingTarget.toStdString();
  }
  const auto answer = co_await loginService().flowMfaSetupInitiate(flowToken.toStdString(), method, email, phoneNumber);
  sending.set(false);
  if (!answer.isSuccess || !answer.data) {
    const QString code = answer.errorCode.value_or(QString());
    if (errors::ErrorCodes::isFlowFatal(code)) {
      abort(code);
      co_return;
    }
    errorToast(AuthErrorMessage::message(code, AuthErrorAction::send, answer.message.value_or(QString()),
                                         channelOfMfaMethod(method)));
    co_return;
  }
  if (const auto refused = loginService().interpretMfaSetupCodeResult(*answer.data, phone)) {
    errorToast(*refused);
    co_return;
  }
  const auto wait = LoginService::resendWaitFromMfaSetupInit(*answer.data);
  countdown.startCountdown(static_cast<int>(wait));
  if (const auto longWait = LoginService::longWaitCodeSentMessage(wait)) {
    emitUiAction(UiActionType::commonShowToast, *longWait, false);
  }
}

// ---- confirmation ---------------------------------------------------------------------

kit::Task<void> CommonMfaSetupController::confirm(QString code) {
  auto self = shared_from_this();
  if (confirming.value()) co_return;
  // Checks the length only: "12345" gives a field error and sends no request.
  if (code.size() != 6) {
    errorManager.setError(kCodeField, i18n::Languages::bilingual(QStringLiteral("enterCode")));
    co_return;
  }
  // Used only to word a failure for the right channel; the request itself carries just the code
  // and the flow token.
  const MfaMethod method = step.value() == MfaSetupStep::code && pendingMethod != pb::Auth::MFA_METHOD_UNSPECIFIED
                               ? pendingMethod
                               : currentFactor().value_or(pb::Auth::MFA_METHOD_UNSPECIFIED);
  errorManager.clearAll();
  confirming.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  const auto answer = co_await loginService().flowMfaSetupConfirm(code.toStdString(), flowToken.toStdString());
  // The loading overlay and the confirming flag are both released before the answer is examined,
  // so no branch below can leave them on.
  emitUiAction(UiActionType::commonLoading, false);
  confirming.set(false);
  if (answer.isSuccess && answer.data) {
    // The receiver decides what comes next; the result may be a further step rather than a
    // finished sign-in.
    if (onResult_) onResult_(*answer.data);
    co_return;
  }
  const QString errorCode = answer.errorCode.value_or(QString());
  if (errors::ErrorCodes::isFlowFatal(errorCode)) {
    abort(errorCode);
    co_return;
  }
  errorToast(AuthErrorMessage::message(errorCode, AuthErrorAction::verify, answer.message.value_or(QString()),
                                       channelOfMfaMethod(method)));
}

// Leaves the pending values and the running timer alone, so going back does not shorten the wait
// for a new code.
void CommonMfaSetupController::goBack() {
  if (step.value() != MfaSetupStep::code) return;
  errorManager.clearAll();
  step.set(MfaSetupStep::main);
}

void CommonMfaSetupController::cancel() {
  // No code means the user chose to leave, whereas abort passes the code of the error that ended
  // the flow.
  if (onCancel_) onCancel_(std::nullopt);
}

void CommonMfaSetupController::abort(const QString& code) {
  errorManager.clearAll();
  if (onCancel_) onCancel_(code);
}

void CommonMfaSetupController::onClose() {
  // The timers are disposed but stay in the map, and the destructor goes over them again, so
  // dispose has to tolerate a second call.
  for (auto& [method, countdown] : countdowns_) countdown->dispose();
  appbase::BaseController::onClose();
}

}  // namespace app
