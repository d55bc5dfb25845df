// The controller of MFA setup: the offered factors and their tabs, the TOTP QR
// code, the phone country, the bind code sent to a phone number or e-mail address
// with one countdown per method, and the confirmation. Hands the manager's next
// flow result, or a cancellation, to its caller; never navigates.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/modules/mfa_verify/mfa_screen_types.h"

namespace app {

class CountDownTimerManager;
class LoginService;
class UserModel;

enum class MfaSetupStep { main, code };

class CommonMfaSetupController : public appbase::BaseController,
                                 public std::enable_shared_from_this<CommonMfaSetupController> {
 public:
  using FlowResult = manager::v25::client::Auth::FlowResult;
  using MfaMethod = manager::v25::client::Auth::MfaMethod;

  CommonMfaSetupController(QString flowToken, const FlowResult& result, MfaResultCallback onResult,
                           MfaCancelCallback onCancel, std::shared_ptr<LoginService> loginService = {});
  ~CommonMfaSetupController() override;

  static std::vector<MfaMethod> buildFactors(const FlowResult& result);
  // The PNG bytes of a manager's `totpImage`; empty when it holds no image.
  static QByteArray decodeQrImage(const std::string& totpImage);

  const QString flowToken;
  const std::vector<MfaMethod> factors;
  kit::Observable<MfaSetupStep> step{MfaSetupStep::main};
  kit::Observable<int> selectedTab{0};
  kit::Observable<bool> sending{false};
  kit::Observable<bool> confirming{false};
  errors::ErrorManager errorManager;
  kit::Observable<QByteArray> qrImage;
  kit::Observable<bool> qrLoading{false};
  kit::ObservableList<CountryCodeEntity> countryCodes;
  kit::Observable<std::optional<CountryCodeEntity>> selectedCountry;
  kit::Observable<bool> countryCodesLoading{false};
  kit::Observable<QString> dialCode{QStringLiteral("86")};
  QString isoCode = QStringLiteral("CN");
  bool countryChosenByUser = false;
  QString pendingTarget;
  MfaMethod pendingMethod = manager::v25::client::Auth::MFA_METHOD_UNSPECIFIED;
  QString pendingDialCode;

  std::optional<MfaMethod> currentFactor() const;
  bool currentIsTotp() const;
  bool currentIsPhone() const;
  CountDownTimerManager& currentCountdown();
  CountDownTimerManager& pendingCountdown();
  CountDownTimerManager& countdownFor(MfaMethod method);

  void changeTab(int index);
  kit::Task<void> refreshTotp();
  void loadCountryCodes();
  void syncCountryCode(const CountryCodeEntity& entity, bool byUserSelection = false, bool updateSelected = true);
  // The local key of an invalid account input, none when it may be sent.
  std::optional<QString> validateAccount(const QString& raw) const;
  kit::Task<void> sendBindCode(QString target);
  kit::Task<void> resendCode();
  kit::Task<void> confirm(QString code);
  bool canGoBack() const { return step.value() == MfaSetupStep::code; }
  void goBack();
  void cancel();

 protected:
  void init() override;
  void onClose() override;

 private:
  LoginService& loginService();
  void abort(const QString& code);
  void errorToast(const QString& text);
  void applyLocaleDefaultCountry();

  MfaResultCallback onResult_;
  MfaCancelCallback onCancel_;
  std::shared_ptr<LoginService> loginService_;
  std::map<MfaMethod, std::unique_ptr<CountDownTimerManager>> countdowns_;
};

}  // namespace app
