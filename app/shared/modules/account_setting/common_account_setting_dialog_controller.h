// The bind dialog's logic: the phone country (where it came from and when a stored
// one counts), sending a code with its resend countdown, binding a phone, an
// e-mail address or an authenticator, the TOTP QR code and the authenticator link.
// It tells its dialog what to show through its bus: commonShowResult,
// commonCloseDialog and commonOpenExternalUrl. One per open dialog.
#pragma once

#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"

namespace app {

class LoginService;
class UserModel;
class UserService;

enum class CommonAccountSettingDialogType { bindPhone, bindEmail, bindTotp };

enum class BindPhoneCountrySource { localeDefault, restoredPhoneCountry, userSelected };

struct CommonAccountSettingUiResult {
  QString message;  // already translated
  bool success = false;
};

inline constexpr char kTotpBindFailedCodeError[] = "totp_bind_failed_code_error";

class CommonAccountSettingDialogController : public appbase::BaseController {
 public:
  // Finds the three services by type unless given.
  explicit CommonAccountSettingDialogController(std::shared_ptr<UserModel> userModel = nullptr,
                                                std::shared_ptr<LoginService> loginService = nullptr,
                                                std::shared_ptr<UserService> userService = nullptr);
  ~CommonAccountSettingDialogController() override;

  kit::ObservableList<CountryCodeEntity> countries;
  kit::Observable<std::optional<CountryCodeEntity>> selectedCountry;
  kit::Observable<QString> isoCode;
  kit::Observable<QString> dialCode;
  BindPhoneCountrySource countrySource = BindPhoneCountrySource::localeDefault;
  CountDownTimerManager countdown;
  kit::Observable<bool> sending{false};
  kit::Observable<bool> qrLoading{false};
  // The last QR request ended without a usable key; cleared when another starts.
  kit::Observable<bool> qrFailed{false};

  UserModel* userModel() const { return userModel_.get(); }

  kit::Task<void> loadPhoneCountriesIfNeeded();
  bool refreshPhoneCountryState();
  bool restoreSavedPhoneCountry(bool requireMatch);
  void applyLocaleDefaultCountry();
  void applyCountryList(CountryCodeList list);
  static QString stripPlus(const QString& dialCode);
  void onCountrySelected(const CountryCodeEntity& entry);
  void onCountryCodeChanged(const CountryCodeEntity& entry);

  kit::Task<void> sendPhoneCode(QString number);
  kit::Task<void> sendEmailCode(QString email);
  // The code comes first, the address second.
  kit::Task<void> bindPhone(QString code, QString number);
  kit::Task<void> bindEmail(QString code, QString email);
  kit::Task<void> bindTotp(QString code);
  kit::Task<void> loadTotpQr();
  void requestOpenAuthenticator();
  // Stops the countdown's tick.
  void close();

 private:
  void postResult(const QString& message, bool success, const QVariant& marker = {});
  kit::Task<void> afterBound();

  std::shared_ptr<UserModel> userModel_;
  std::shared_ptr<LoginService> loginService_;
  std::shared_ptr<UserService> userService_;
};

}  // namespace app

Q_DECLARE_METATYPE(app::CommonAccountSettingUiResult)
