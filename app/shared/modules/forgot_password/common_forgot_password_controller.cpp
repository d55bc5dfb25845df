/*
 * Drives password recovery as a sequence of steps: an identifier is exchanged for a flow token and
 * a list of methods, a code is sent and verified, and the new password is submitted under the same
 * token. submitIdentifier() or seedCodeStep() fills the session state, sendCode() and submitCode()
 * work on it, and resetFlow() drops it. The coroutines keep a shared_from_this() copy across their
 * awaits, so a shared_ptr must own the controller before they run. The requesting flag turns away
 * a second identifier or resend request, and submitting does the same for the code and the
 * password.
 */
#include "app/shared/modules/forgot_password/common_forgot_password_controller.h"

#include <algorithm>

#include "app/kit/locator.h"
#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/net/login/login_service.h"

namespace app {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using errors::AuthErrorChannel;
using errors::AuthErrorMessage;

namespace {

QString stripPlus(QString text) {
  if (text.startsWith(u'+')) text.remove(0, 1);
  return text;
}

}  // namespace

CommonForgotPasswordController::CommonForgotPasswordController(ForgotPasswordControllerArgs args)
    : onDone(std::move(args.onDone)),
      onExit(std::move(args.onClose)),
      prefill(std::move(args.prefill)),
      initialSession(std::move(args.initialSession)),
      showSuccessStep(args.showSuccessStep),
      toastSemanticId(std::move(args.toastSemanticId)),
      loginService_(std::move(args.loginService)) {}

// The success timer's callback holds a bare this, so the timer must not outlive the controller,
// even if onClose() was not called.
CommonForgotPasswordController::~CommonForgotPasswordController() { successTimer_.cancel(); }

// The locator is asked only when no service was passed in, and the result is kept for later calls.
LoginService& CommonForgotPasswordController::loginService() {
  if (!loginService_) loginService_ = kit::Locator::instance().find<LoginService>();
  return *loginService_;
}

// ---- derived values -----------------------------------------------------------------

ForgotIdentifierType CommonForgotPasswordController::identifierType() const {
  // The tab index doubles as the enum value; init() uses 2 for a username, 1 for a phone and 0
  // otherwise. The clamp keeps the cast within those three.
  return static_cast<ForgotIdentifierType>(std::clamp(identifierTab.value(), 0, 2));
}

// channelIndex counts positions in this filtered list, not in methods, so an index taken from
// methods must not be stored there.
std::vector<CommonForgotPasswordController::Method> CommonForgotPasswordController::codeChannels() const {
  std::vector<Method> out;
  for (const auto& method : methods.value()) {
    if (isPasswordCodeChannel(method.method())) out.push_back(method);
  }
  return out;
}

std::optional<CommonForgotPasswordController::Method> CommonForgotPasswordController::currentChannel() const {
  const auto channels = codeChannels();
  if (channels.empty()) return std::nullopt;
  // An index left over from a longer list still lands on a channel: with two channels, 5 becomes
  // 1.
  const int index = std::clamp(channelIndex.value(), 0, static_cast<int>(channels.size()) - 1);
  return channels[static_cast<std::size_t>(index)];
}

bool CommonForgotPasswordController::currentChannelIsPhone() const {
  const auto channel = currentChannel();
  return channel && channel->method() == kPasswordFlowPhone;
}

bool CommonForgotPasswordController::codeSent() const {
  const auto channel = currentChannel();
  return channel && sentMethods.count(channel->method()) > 0;
}

// Each method has its own countdown, created on first request. The map holds pointers, so a
// returned reference stays valid when other methods are added.
CountDownTimerManager& CommonForgotPasswordController::countdownFor(std::int64_t method) {
  auto& slot = countdowns_[method];
  if (!slot) slot = std::make_unique<CountDownTimerManager>();
  return *slot;
}

CountDownTimerManager& CommonForgotPasswordController::countdown() {
  const auto channel = currentChannel();
  // Before a session exists there is no channel, and the email countdown stands in so that callers
  // still get an object to watch.
  return countdownFor(channel ? channel->method() : kPasswordFlowEmail);
}

bool CommonForgotPasswordController::canGoBack() const {
  return step.value() == ForgotPasswordStep::code || step.value() == ForgotPasswordStep::newPassword;
}

// ---- start and end ------------------------------------------------------------------

void CommonForgotPasswordController::init() {
  loadCountryCodes();
  // The prefill is applied after the country list has loaded, so a prefilled phone country
  // overrides the default that the load may have chosen.
  if (prefill) {
    identifierTab.set(prefill->isUsername ? 2 : (prefill->isPhone ? 1 : 0));
    applyPrefillPhoneCountry();
    account = prefill->account;
  }
  if (initialSession) {
    auto self = shared_from_this();
    // The controller and session are passed as parameters because a coroutine copies those into
    // its frame. Captures would live in the temporary lambda, which is gone while the coroutine
    // may still be suspended.
    [](std::shared_ptr<CommonForgotPasswordController> me, PasswordFlowSession session) -> kit::Task<void> {
      co_await me->seedCodeStep(std::move(session));
    }(self, *initialSession);
  }
}

void CommonForgotPasswordController::onClose() {
  successTimer_.cancel();
  for (auto& [method, countdown] : countdowns_) countdown->dispose();
  BaseController::onClose();
}

void CommonForgotPasswordController::showError(const QString& text) {
  emitUiAction(UiActionType::commonShowToast, text, true,
               toastSemanticId ? QVariant(*toastSemanticId) : QVariant());
}

// ---- countries ----------------------------------------------------------------------

std::optional<CountryCodeEntity> CommonForgotPasswordController::findCountryBySnapshot(const CountryCodeList& list,
                                                                                      const QString& dial,
                                                                                      const QString& iso) {
  const QString digits = stripPlus(dial);
  // Countries can share a dial code, so a given ISO code decides: "+1" with "CA" passes over a US
  // entry. The dial code must agree too when present, and a mismatch finds nothing instead of
  // falling back to the dial code alone.
  if (!iso.isEmpty()) {
    for (const auto& entry : list) {
      if (entry.isoCode == iso && (digits.isEmpty() || dialCodeDigits(entry.dialCode) == digits)) return entry;
    }
    return std::nullopt;
  }
  // Without an ISO code the first entry with this dial code wins, so the order of the list matters
  // for shared codes.
  if (!digits.isEmpty()) {
    for (const auto& entry : list) {
      if (dialCodeDigits(entry.dialCode) == digits) return entry;
    }
  }
  return std::nullopt;
}

void CommonForgotPasswordController::applyPrefillPhoneCountry() {
  if (!prefill || !prefill->isPhone) return;
  const QString dial = stripPlus(prefill->dialCode.value_or(QString()).trimmed());
  const QString iso = prefill->isoCode.value_or(QString()).trimmed();
  if (dial.isEmpty() && iso.isEmpty()) return;
  // Pinned even if no supported entry matches below, so that the locale default cannot replace the
  // prefilled codes.
  countryPinned = true;
  if (!dial.isEmpty()) dialCode.set(dial);
  if (!iso.isEmpty()) isoCode = iso;
  if (auto entry = findCountryBySnapshot(CountryCodeManager::getAllSupported(), dial, iso)) {
    selectedCountry.set(entry);
    dialCode.set(dialCodeDigits(entry->dialCode));
    isoCode = entry->isoCode;
  }
}

void CommonForgotPasswordController::loadCountryCodes() {
  loadingCountries.set(true);
  const auto list = loginService().getCountryCodes();
  if (!list.isSuccess || !list.data) {
    applyLocaleDefaultCountry();
  } else {
    countries.assign(*list.data);
    // A pinned country is looked up again to take the entry from the loaded list. If that fails,
    // applyLocaleDefaultCountry() returns early for a pinned country and its codes stay as they
    // were.
    if (!(countryPinned && resolveSelectedCountryFromList())) applyLocaleDefaultCountry();
  }
  loadingCountries.set(false);
}

bool CommonForgotPasswordController::resolveSelectedCountryFromList() {
  auto entry = findCountryBySnapshot(countries.value(), dialCode.value(), isoCode);
  if (!entry) return false;
  selectedCountry.set(entry);
  dialCode.set(dialCodeDigits(entry->dialCode));
  isoCode = entry->isoCode;
  return true;
}

void CommonForgotPasswordController::applyLocaleDefaultCountry() {
  if (countryPinned) return;
  if (!countries.empty()) {
    // Both flags are false: a default does not pin the country, and selectedCountry keeps its
    // value.
    if (auto entry = LoginService::findDefaultCountry(countries.value())) syncCountryCode(*entry, false, false);
    return;
  }
  // Without a list there is no entry to select, so only the two codes are filled.
  isoCode = LoginService::defaultIsoCode();
  dialCode.set(stripPlus(LoginService::defaultDialCode()));
  selectedCountry.set(std::nullopt);
}

void CommonForgotPasswordController::syncCountryCode(const CountryCodeEntity& entry, bool byUserSelection,
                                                     bool updateSelected) {
  // Once the user has chosen, later calls of applyLocaleDefaultCountry() change nothing.
  if (byUserSelection) countryPinned = true;
  dialCode.set(dialCodeDigits(entry.dialCode));
  isoCode = entry.isoCode;
  if (updateSelected) selectedCountry.set(entry);
}

// ---- identifier ---------------------------------------------------------------------

void CommonForgotPasswordController::changeIdentifierTab(int index) {
  // Choosing the current tab again returns here, which keeps the typed account.
  if (index < 0 || index > 2 || index == identifierTab.value()) return;
  identifierTab.set(index);
  account.clear();
  errors.clearAll();
}

// Selects the first channel when the method is not among those offered.
void CommonForgotPasswordController::selectChannelByMethod(std::int64_t method) {
  const auto channels = codeChannels();
  int index = 0;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].method() == method) {
      index = static_cast<int>(i);
      break;
    }
  }
  channelIndex.set(index);
}

kit::Task<void> CommonForgotPasswordController::submitIdentifier(QString text) {
  if (requesting.value()) co_return;
  auto self = shared_from_this();
  errors.clearAll();
  requesting.set(true);
  // Read once before the await: the tab could change while the request runs, and the branches
  // below must match the identifier that was sent.
  const ForgotIdentifierType type = identifierType();
  PasswordFlowIdentifier identifier;
  switch (type) {
    case ForgotIdentifierType::email:
      identifier.email = text.toStdString();
      break;
    case ForgotIdentifierType::username:
      identifier.username = text.toStdString();
      break;
    case ForgotIdentifierType::phone: {
      pb::Auth::Phone phone;
      phone.set_countrycode(dialCode.value().toStdString());
      phone.set_number(text.toStdString());
      identifier.phone = phone;
      break;
    }
  }
  const PasswordFlowInitResult result = co_await requestPasswordFlowSession(std::move(identifier), &loginService());
  if (result.status == PasswordFlowInitStatus::apiError) {
    requesting.set(false);
    co_return;
  }
  if (result.status == PasswordFlowInitStatus::noRecovery) {
    resetFlow();
    requesting.set(false);
    const AuthErrorChannel channel = type == ForgotIdentifierType::email   ? AuthErrorChannel::email
                                     : type == ForgotIdentifierType::phone ? AuthErrorChannel::phone
                                                                           : AuthErrorChannel::username;
    showError(AuthErrorMessage::noRecoveryMessage(channel));
    co_return;
  }
  flowToken = result.session->flowToken;
  // methods must be set before codeChannels() or selectChannelByMethod() is called, as both read
  // it. The sent marks are emptied because they belong to an earlier token.
  methods.assign(result.session->methods);
  channelIndex.set(0);
  sentMethods.clear();
  std::int64_t method = kPasswordFlowEmail;
  if (type == ForgotIdentifierType::username) {
    const auto channels = codeChannels();
    // Only a single channel can be used without asking. With none or several, the code step opens
    // with no code sent, and a later send goes through sendCodeForCurrentChannel().
    if (channels.size() != 1) {
      chooseChannel = true;
      requesting.set(false);
      step.set(ForgotPasswordStep::code);
      co_return;
    }
    chooseChannel = false;
    method = channels.front().method();
    selectChannelByMethod(method);
  } else {
    chooseChannel = false;
    method = type == ForgotIdentifierType::phone ? kPasswordFlowPhone : kPasswordFlowEmail;
    selectChannelByMethod(method);
  }
  const bool sent = co_await sendCode(method);
  requesting.set(false);
  // The code step opens only after an accepted send; otherwise this method does not advance the
  // step.
  if (sent) step.set(ForgotPasswordStep::code);
}

// Enters the flow with a session obtained beforehand. Unlike submitIdentifier(), it opens the code
// step before sending, so a refused send leaves the user where it can be repeated.
kit::Task<void> CommonForgotPasswordController::seedCodeStep(PasswordFlowSession session) {
  auto self = shared_from_this();
  errors.clearAll();
  flowToken = session.flowToken;
  methods.assign(session.methods);
  channelIndex.set(0);
  sentMethods.clear();
  step.set(ForgotPasswordStep::code);
  const auto channels = codeChannels();
  if (channels.empty()) co_return;
  if (channels.size() == 1) {
    chooseChannel = false;
    selectChannelByMethod(channels.front().method());
    requesting.set(true);
    co_await sendCode(channels.front().method());
    requesting.set(false);
    co_return;
  }
  chooseChannel = true;
}

// ---- codes --------------------------------------------------------------------------

kit::Task<bool> CommonForgotPasswordController::sendCode(std::int64_t method) {
  // requesting is neither checked nor set here; each caller sets it before the call and clears it
  // afterwards.
  auto self = shared_from_this();
  const auto answer = co_await loginService().passwordFlowSendCode(flowToken.toStdString(), method);
  if (!answer.isSuccess || !answer.data) {
    handleFlowFatal(answer.errorCode);
    co_return false;
  }
  // A successful call can still carry a refusal in its data, so that is examined before the method
  // is marked as sent.
  if (auto refused = loginService().interpretPasswordCodeResult(*answer.data, method == kPasswordFlowPhone)) {
    showError(*refused);
    co_return false;
  }
  sentMethods.insert(method);
  const auto wait = LoginService::resendWaitFromCode(*answer.data);
  countdownFor(method).startCountdown(static_cast<int>(wait));
  if (auto note = LoginService::longWaitCodeSentMessage(wait)) {
    emitUiAction(UiActionType::commonShowToast, *note, false);
  }
  // Only the channel that received the latest code counts as sent.
  for (const auto& channel : codeChannels()) {
    if (channel.method() == method) continue;
    // After a code by email and then one by phone, email loses its mark and its countdown is
    // reset; back on email, submitCode() demands a new send.
    sentMethods.erase(channel.method());
    countdownFor(channel.method()).reset();
  }
  co_return true;
}

kit::Task<void> CommonForgotPasswordController::sendCodeForCurrentChannel() {
  const auto channel = currentChannel();
  // The wait is checked per channel, so a running email countdown does not hold up a first send by
  // phone.
  if (!channel || requesting.value() || countdownFor(channel->method()).isCounting.value()) co_return;
  auto self = shared_from_this();
  errors.clearError(QStringLiteral("code"));
  requesting.set(true);
  co_await sendCode(channel->method());
  requesting.set(false);
}

void CommonForgotPasswordController::changeCodeChannel(int index) {
  if (index < 0 || index >= static_cast<int>(codeChannels().size())) return;
  if (index == channelIndex.value()) return;
  // The sent marks and countdowns are left alone, so returning to the channel that got the latest
  // code needs no new send.
  channelIndex.set(index);
  errors.clearAll();
}

kit::Task<void> CommonForgotPasswordController::submitCode(QString code) {
  if (submitting.value()) co_return;
  // Checked before codeSent(), so a five-character entry gets the enterCode text even when no code
  // was sent.
  if (code.size() != 6) {
    errors.setError(QStringLiteral("code"), i18n::Languages::bilingual(QStringLiteral("enterCode")));
    co_return;
  }
  if (!codeSent()) {
    errors.setError(QStringLiteral("code"), i18n::Languages::bilingual(QStringLiteral("sendCodeBeforeVerify")));
    co_return;
  }
  auto self = shared_from_this();
  errors.clearAll();
  // Taken before the await, so that an error message refers to the channel in use at submission
  // even if the user switches meanwhile.
  const auto channel = currentChannel();
  const std::int64_t method = channel ? channel->method() : kPasswordFlowEmail;
  submitting.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  const auto answer = co_await loginService().passwordFlowVerify(flowToken.toStdString(), code.toStdString());
  emitUiAction(UiActionType::commonLoading, false);
  submitting.set(false);
  if (!answer.isSuccess) {
    // handleFlowFatal() has then shown its own text, and a second message would follow without
    // this return.
    if (handleFlowFatal(answer.errorCode)) co_return;
    showError(AuthErrorMessage::message(answer.errorCode.value_or(QString()), errors::AuthErrorAction::verify,
                                        answer.message.value_or(QString()),
                                        method == kPasswordFlowPhone ? AuthErrorChannel::phone
                                                                     : AuthErrorChannel::email));
    co_return;
  }
  // Passing false stops the countdowns without resetting them. The flow token stays, because
  // submitNewPassword() sends it again.
  stopAllCountdowns(false);
  step.set(ForgotPasswordStep::newPassword);
}

// ---- new password -------------------------------------------------------------------

kit::Task<void> CommonForgotPasswordController::submitNewPassword(QString password) {
  if (submitting.value()) co_return;
  auto self = shared_from_this();
  errors.clearAll();
  submitting.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  const auto answer = co_await loginService().passwordFlowComplete(flowToken.toStdString(), password.toStdString());
  emitUiAction(UiActionType::commonLoading, false);
  submitting.set(false);
  if (!answer.isSuccess) {
    if (handleFlowFatal(answer.errorCode)) co_return;
    const QString message = answer.message.value_or(QString());
    if (!message.isEmpty()) {
      // The answer holds a single text, so it is stored under both language keys; the general text
      // is used only when it is empty.
      errors.setError(QStringLiteral("password"), {{QStringLiteral("zh"), message}, {QStringLiteral("en"), message}});
    } else {
      errors.setError(QStringLiteral("password"), i18n::Languages::bilingual(QStringLiteral("systemErrorTryAgainLater")));
    }
    co_return;
  }
  // The flow is complete, so the token is dropped before the success step or onDone.
  flowToken.clear();
  if (showSuccessStep) {
    step.set(ForgotPasswordStep::success);
    startSuccessCountdown();
  } else {
    fireDone();
  }
}

void CommonForgotPasswordController::startSuccessCountdown() {
  successSeconds.set(3);
  successTimer_.cancel();
  // The user sees 3, 2, 1: the first two ticks lower the value, and the third calls fireDone()
  // without showing 0.
  successTimer_ = kit::processClock().every(std::chrono::seconds(1), [this] {
    if (successSeconds.value() - 1 > 0) {
      successSeconds.set(successSeconds.value() - 1);
    } else {
      successTimer_.cancel();
      fireDone();
    }
  });
}

void CommonForgotPasswordController::fireDone() {
  // The countdown and a back press on the success step can both arrive here. The flag is set
  // before onDone runs, so a repeated or nested call does nothing.
  if (doneFired_) return;
  doneFired_ = true;
  successTimer_.cancel();
  if (onDone) onDone();
}

// ---- back and reset -----------------------------------------------------------------

void CommonForgotPasswordController::handleBack() {
  // The password is already changed at this step, so back counts as finishing, not as leaving.
  if (step.value() == ForgotPasswordStep::success) {
    fireDone();
  } else if (canGoBack()) {
    goBack();
  } else if (onExit) {
    onExit();
  }
}

// Returns to the first step even from the new password, since resetFlow() discards the token that
// the later steps need.
void CommonForgotPasswordController::goBack() {
  if (!canGoBack()) return;
  resetFlow();
  step.set(ForgotPasswordStep::main);
}

void CommonForgotPasswordController::stopAllCountdowns(bool clearStarted) {
  for (auto& [method, countdown] : countdowns_) {
    if (clearStarted) {
      countdown->reset();
    } else {
      countdown->stopCountdown();
    }
  }
}

// Drops what belongs to the session but leaves the step, the account and the country alone; a
// caller that wants another step sets it afterwards.
void CommonForgotPasswordController::resetFlow() {
  flowToken.clear();
  sentMethods.clear();
  methods.clear();
  channelIndex.set(0);
  chooseChannel = false;
  stopAllCountdowns(true);
  errors.clearAll();
}

// Returns true when the error ended the flow. A missing or non-fatal code returns false and
// changes nothing, leaving the message to the caller.
bool CommonForgotPasswordController::handleFlowFatal(const std::optional<QString>& errorCode) {
  if (!errorCode || !errors::ErrorCodes::isFlowFatal(*errorCode)) return false;
  const QString text = AuthErrorMessage::flowFatalMessage(*errorCode);
  // A flow begun with an identifier goes back to that step. One begun from an initial session
  // skipped it, so the host is asked to close instead.
  if (!initialSession) {
    showError(text);
    resetFlow();
    step.set(ForgotPasswordStep::main);
  } else {
    // The calling coroutines hold a shared_ptr to the controller, so it is still alive for
    // showError() if the host releases it in onExit().
    if (onExit) onExit();
    showError(text);
  }
  return true;
}

}  // namespace app
