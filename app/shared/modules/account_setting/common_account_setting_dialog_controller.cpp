/*
 * Runs the bind flows for phone, e-mail and authenticator, and reports through UI actions rather
 * than return values. A flow calls the login or user service, then posts a result; a successful
 * bind refreshes the user data and asks the dialog to close first. The phone flows read dialCode,
 * which the country part fills from the user's pick, the saved country or the locale default.
 * Phone and e-mail sends share one sending flag and one countdown, which a successful phone or
 * e-mail bind stops.
 */
#include "app/shared/modules/account_setting/common_account_setting_dialog_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/auth_error_message.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/account_setting/authenticator_link.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/user_service.h"

namespace app {

namespace {

using errors::AuthErrorAction;
using errors::AuthErrorChannel;
using errors::AuthErrorMessage;

bool storedTextMissing(const std::optional<QString>& value) { return !value || value->isEmpty(); }

}  // namespace

// Services passed in win; the locator only fills those that are null. One may still be null
// afterwards, so the methods check before using it.
CommonAccountSettingDialogController::CommonAccountSettingDialogController(std::shared_ptr<UserModel> userModel,
                                                                           std::shared_ptr<LoginService> loginService,
                                                                           std::shared_ptr<UserService> userService)
    : isoCode(LoginService::defaultIsoCode()),
      dialCode(LoginService::defaultDialCode()),
      userModel_(std::move(userModel)),
      loginService_(std::move(loginService)),
      userService_(std::move(userService)) {
  auto& locator = kit::Locator::instance();
  if (!userModel_) userModel_ = locator.find<UserModel>();
  if (!loginService_) loginService_ = locator.find<LoginService>();
  if (!userService_) userService_ = locator.find<UserService>();
}

CommonAccountSettingDialogController::~CommonAccountSettingDialogController() { close(); }

// ---- Phone country

QString CommonAccountSettingDialogController::stripPlus(const QString& dialCode) {
  // Removes a single leading plus: "+44" becomes "44", and "44" stays as it is.
  return dialCode.startsWith(u'+') ? dialCode.mid(1) : dialCode;
}

// Without a service, or when the call fails, the country is still worked out from whatever list is
// already held, so the two codes get values either way.
kit::Task<void> CommonAccountSettingDialogController::loadPhoneCountriesIfNeeded() {
  if (!loginService_) {
    refreshPhoneCountryState();
    co_return;
  }
  ApiResult<CountryCodeList> loaded = loginService_->getCountryCodes();
  if (loaded.isSuccess && loaded.data) {
    applyCountryList(std::move(*loaded.data));
  } else {
    refreshPhoneCountryState();
  }
}

void CommonAccountSettingDialogController::applyCountryList(CountryCodeList list) {
  countries.assign(std::move(list));
  refreshPhoneCountryState();
}

// Tries the sources in order: the user's pick, the saved country, the locale default. Returns
// false only when it had to fall back to the locale default.
bool CommonAccountSettingDialogController::refreshPhoneCountryState() {
  // A user's pick is never overridden.
  if (countrySource == BindPhoneCountrySource::userSelected) return true;
  // With no list yet, the saved pair is accepted unchecked; once a list is there, the pair must
  // match one of its entries.
  if (restoreSavedPhoneCountry(!countries.empty())) return true;
  // Must come before the call, which returns at once for any other source.
  countrySource = BindPhoneCountrySource::localeDefault;
  applyLocaleDefaultCountry();
  return false;
}

// With "44" and "GB" saved and no list, both codes are set, selectedCountry stays empty and the
// result is true. Once a list holds GB with "+44", that entry is selected. If the list has no such
// entry the result is false, and the caller then overwrites the codes just set with the locale
// default.
bool CommonAccountSettingDialogController::restoreSavedPhoneCountry(bool requireMatch) {
  const std::optional<QString> storedCode = UserLoginStorage::getLastLoginPhoneCountryCode();
  const std::optional<QString> storedIso = UserLoginStorage::getLastLoginPhoneIsoCode();
  if (storedTextMissing(storedCode) || storedTextMissing(storedIso)) return false;
  dialCode.set(*storedCode);
  isoCode.set(*storedIso);
  if (countries.empty()) {
    selectedCountry.set(std::nullopt);
    countrySource = BindPhoneCountrySource::restoredPhoneCountry;
    return !requireMatch;
  }
  for (const CountryCodeEntity& entry : countries.value()) {
    // Both parts are compared because countries can share a dial code, as the United States and
    // Canada share 1.
    if (entry.isoCode == *storedIso && stripPlus(entry.dialCode) == *storedCode) {
      selectedCountry.set(entry);
      countrySource = BindPhoneCountrySource::restoredPhoneCountry;
      return true;
    }
  }
  selectedCountry.set(std::nullopt);
  return false;
}

void CommonAccountSettingDialogController::applyLocaleDefaultCountry() {
  if (countrySource != BindPhoneCountrySource::localeDefault) return;
  isoCode.set(LoginService::defaultIsoCode());
  dialCode.set(LoginService::defaultDialCode());
  if (countries.empty()) {
    selectedCountry.set(std::nullopt);
    return;
  }
  std::optional<CountryCodeEntity> entry = LoginService::findDefaultCountry(countries.value());
  // The list is known to be non-empty here, so the first entry can stand in when no default
  // country is found.
  if (!entry) entry = countries.at(0);
  isoCode.set(entry->isoCode);
  dialCode.set(stripPlus(entry->dialCode));
}

void CommonAccountSettingDialogController::onCountrySelected(const CountryCodeEntity& entry) {
  selectedCountry.set(entry);
  isoCode.set(entry.isoCode);
  dialCode.set(stripPlus(entry.dialCode));
  // Marks the choice as the user's, so a list that arrives later leaves it alone.
  countrySource = BindPhoneCountrySource::userSelected;
}

// Changes only the two codes. countrySource stays as it was, so unless the user has already picked
// a country, a later refresh can replace them.
void CommonAccountSettingDialogController::onCountryCodeChanged(const CountryCodeEntity& entry) {
  isoCode.set(entry.isoCode);
  dialCode.set(stripPlus(entry.dialCode));
}

// ---- Codes

void CommonAccountSettingDialogController::postResult(const QString& message, bool success, const QVariant& marker) {
  emitUiAction(appbase::UiActionType::commonShowResult,
               QVariant::fromValue(CommonAccountSettingUiResult{message, success}), marker);
}

kit::Task<void> CommonAccountSettingDialogController::sendPhoneCode(QString number) {
  // The flag is set before the first co_await, so a second send started while one is waiting ends
  // here, whether by phone or e-mail.
  if (sending.value()) co_return;
  sending.set(true);
  try {
    // Thrown inside the try so that the catch clears the sending flag before the error reaches the
    // caller.
    if (!loginService_) throw std::runtime_error("no login service");
    const QString trimmed = number.trimmed();
    auto call = loginService_->authSendCodeToPhone(stripPlus(dialCode.value()).toStdString(), trimmed.toStdString());
    ApiResult<manager::v25::client::Auth::Code> result = co_await call;
    if (result.isSuccess) {
      // A success without data counts down from 60. The same wait picks the message: a long-wait
      // text if there is one, otherwise the usual sendSuccess.
      const std::int64_t wait = result.data ? LoginService::resendWaitFromCode(*result.data) : 60;
      countdown.startCountdown(static_cast<int>(wait));
      postResult(LoginService::longWaitCodeSentMessage(wait).value_or(i18n::tr(QStringLiteral("sendSuccess"))), true);
    } else {
      postResult(AuthErrorMessage::message(result.errorCode.value_or(QString()), AuthErrorAction::send,
                                           result.message.value_or(QString()), AuthErrorChannel::phone),
                 false);
    }
  } catch (...) {
    sending.set(false);
    throw;
  }
  sending.set(false);
}

// Follows the same steps as sendPhoneCode, but needs no dial code and words its errors for the
// e-mail channel.
kit::Task<void> CommonAccountSettingDialogController::sendEmailCode(QString email) {
  if (sending.value()) co_return;
  sending.set(true);
  try {
    if (!loginService_) throw std::runtime_error("no login service");
    auto call = loginService_->authSendCodeToEmail(email.trimmed().toStdString());
    ApiResult<manager::v25::client::Auth::Code> result = co_await call;
    if (result.isSuccess) {
      const std::int64_t wait = result.data ? LoginService::resendWaitFromCode(*result.data) : 60;
      countdown.startCountdown(static_cast<int>(wait));
      postResult(LoginService::longWaitCodeSentMessage(wait).value_or(i18n::tr(QStringLiteral("sendSuccess"))), true);
    } else {
      postResult(AuthErrorMessage::message(result.errorCode.value_or(QString()), AuthErrorAction::send,
                                           result.message.value_or(QString()), AuthErrorChannel::email),
                 false);
    }
  } catch (...) {
    sending.set(false);
    throw;
  }
  sending.set(false);
}

// ---- Binding

kit::Task<void> CommonAccountSettingDialogController::afterBound() {
  // The close request goes out before the success message; its true value marks a close after a
  // bind.
  emitUiAction(appbase::UiActionType::commonCloseDialog, true);
  postResult(i18n::tr(QStringLiteral("bindSuccess")), true);
  co_return;
}

kit::Task<void> CommonAccountSettingDialogController::bindTotp(QString code) {
  if (!userService_) co_return;
  auto call = userService_->confirmTotpBind(code);
  const bool ok = co_await call;
  if (!ok) {
    // The marker lets the receiver tell a rejected authenticator code from other failures and show
    // it on the code cells.
    postResult(i18n::tr(QStringLiteral("bindFailed")), false, QString::fromLatin1(kTotpBindFailedCodeError));
    co_return;
  }
  auto refresh = userService_->getUserInfo();
  co_await refresh;
  auto done = afterBound();
  co_await done;
}

kit::Task<void> CommonAccountSettingDialogController::bindEmail(QString code, QString email) {
  if (!userService_) co_return;
  auto call = userService_->bindEmail(email.trimmed(), code.trimmed());
  const auto result = co_await call;
  if (!result.isSuccess) {
    postResult(AuthErrorMessage::message(result.errorCode.value_or(QString()), AuthErrorAction::verify,
                                         result.message.value_or(QString()), AuthErrorChannel::email),
               false);
    co_return;
  }
  // Reached only after a successful bind; a rejected code leaves the countdown running.
  countdown.stopCountdown();
  auto refresh = userService_->getUserInfo();
  co_await refresh;
  auto done = afterBound();
  co_await done;
}

kit::Task<void> CommonAccountSettingDialogController::bindPhone(QString code, QString number) {
  if (!userService_) co_return;
  // Copied before the first co_await, so the request keeps this dial code even if the country
  // changes while it waits.
  const QString dial = stripPlus(dialCode.value());
  auto call = userService_->bindPhone(dial, number.trimmed(), code.trimmed());
  const auto result = co_await call;
  if (!result.isSuccess) {
    postResult(AuthErrorMessage::message(result.errorCode.value_or(QString()), AuthErrorAction::verify,
                                         result.message.value_or(QString()), AuthErrorChannel::phone),
               false);
    co_return;
  }
  countdown.stopCountdown();
  auto refresh = userService_->getUserInfo();
  co_await refresh;
  // The sign-in screen's phone country follows the first bound phone only.
  try {
    if (storedTextMissing(UserLoginStorage::getLastLoginPhoneCountryCode())) {
      UserLoginStorage::setLastLoginPhoneCountryCode(dialCode.value());
    }
    if (storedTextMissing(UserLoginStorage::getLastLoginPhoneIsoCode())) {
      UserLoginStorage::setLastLoginPhoneIsoCode(isoCode.value());
    }
  } catch (...) {
  }
  auto done = afterBound();
  co_await done;
}

// ---- Authenticator

kit::Task<void> CommonAccountSettingDialogController::loadTotpQr() {
  // A second request during a load is ignored, so one load at a time sets the two flags.
  if (qrLoading.value() || !userService_) co_return;
  qrFailed.set(false);
  qrLoading.set(true);
  bool loaded = false;
  try {
    auto call = userService_->getMFAQRcode();
    loaded = co_await call;
  } catch (...) {
    qrFailed.set(true);
    qrLoading.set(false);
    throw;
  }
  // Set before qrLoading is cleared, so whoever reacts to the end of loading already reads the
  // final outcome.
  qrFailed.set(!loaded);
  qrLoading.set(false);
}

// Only builds the link and hands it over as a UI action; opening it is left to the receiver.
void CommonAccountSettingDialogController::requestOpenAuthenticator() {
  if (!userModel_) return;
  const QUrl link =
      buildAuthenticatorLink(userModel_->userName.value(), userModel_->totpIssuer, userModel_->totpSecret.value());
  emitUiAction(appbase::UiActionType::commonOpenExternalUrl, link);
}

// The destructor calls this too, so after an earlier close() the countdown is disposed a second
// time.
void CommonAccountSettingDialogController::close() { countdown.dispose(); }

}  // namespace app
