// Walks a user through a password reset: identifier, code channel and six-digit
// code, new password, success. Talks to its view only through UI actions
// (toasts, the loading overlay) and observable fields.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/base/base_controller.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/modules/forgot_password/forgot_password_prefill.h"
#include "app/shared/modules/forgot_password/forgot_password_session.h"

namespace app {

// The forward declaration is enough here because the header uses the type through references and
// unique_ptr alone. The destructor below is declared but not defaulted in the class, since
// destroying countdowns_ needs the complete type.
class CountDownTimerManager;
class LoginService;

enum class ForgotPasswordStep { main, code, newPassword, success };
enum class ForgotIdentifierType { email, phone, username };

struct ForgotPasswordControllerArgs {
  std::optional<QString> toastSemanticId;
  std::optional<PasswordFlowSession> initialSession;
  std::function<void()> onDone;
  std::function<void()> onClose;
  std::optional<ForgotPasswordPrefillData> prefill;
  bool showSuccessStep = true;
  std::shared_ptr<LoginService> loginService;  // the located one when unset
};

// Owned through shared_ptr, as the widget does with make_shared. On an object that no shared_ptr
// owns, shared_from_this() throws std::bad_weak_ptr.
class CommonForgotPasswordController : public appbase::BaseController,
                                       public std::enable_shared_from_this<CommonForgotPasswordController> {
 public:
  using Method = manager::v25::client::Auth::PasswordFlowMethod;

  explicit CommonForgotPasswordController(ForgotPasswordControllerArgs args);
  ~CommonForgotPasswordController() override;

  std::function<void()> onDone;
  std::function<void()> onExit;  // left without finishing (the screen's onClose)
  const std::optional<ForgotPasswordPrefillData> prefill;
  // Being const, the values taken from the args hold for the controller's whole life, so a
  // different session or prefill needs a new controller.
  const std::optional<PasswordFlowSession> initialSession;
  const bool showSuccessStep;
  const std::optional<QString> toastSemanticId;

  // The widget listens to this and rebuilds the whole page on a change. A write made from inside a
  // step view therefore retires that very view.
  kit::Observable<ForgotPasswordStep> step{ForgotPasswordStep::main};
  kit::Observable<int> identifierTab{0};
  QString account;
  kit::Observable<bool> requesting{false};
  kit::Observable<bool> submitting{false};
  errors::ErrorManager errors;
  kit::ObservableList<CountryCodeEntity> countries;
  kit::Observable<std::optional<CountryCodeEntity>> selectedCountry;
  kit::Observable<bool> loadingCountries{false};
  kit::Observable<QString> dialCode{QStringLiteral("86")};
  // A plain string, unlike dialCode: changing it alone notifies no listener.
  QString isoCode = QStringLiteral("CN");
  bool countryPinned = false;
  QString flowToken;
  kit::ObservableList<Method> methods;
  // Counts in codeChannels(), not in methods: the code view makes one tab per entry of
  // codeChannels() and takes the selected tab from here.
  kit::Observable<int> channelIndex{0};
  // Not observable, so a change reaches the code view at its next rebuild, which something watched
  // such as methods or channelIndex has to trigger.
  bool chooseChannel = false;
  kit::Observable<int> successSeconds{3};
  std::set<std::int64_t> sentMethods;

  ForgotIdentifierType identifierType() const;
  std::vector<Method> codeChannels() const;
  std::optional<Method> currentChannel() const;
  bool currentChannelIsPhone() const;
  // While this is false, the code view discards typed digits and asks for a code to be sent first.
  bool codeSent() const;
  CountDownTimerManager& countdown();
  // The code view subscribes once, in its constructor, to the managers returned for both e-mail
  // and phone. Replacing a manager while that view lives would leave it listening to the old one.
  CountDownTimerManager& countdownFor(std::int64_t method);
  bool canGoBack() const;

  kit::Task<void> submitIdentifier(QString account);
  void changeIdentifierTab(int index);
  void syncCountryCode(const CountryCodeEntity& entry, bool byUserSelection = false, bool updateSelected = true);
  void changeCodeChannel(int index);
  kit::Task<void> sendCodeForCurrentChannel();
  // Taking the text by value lets a coroutine body keep it across a suspension, whatever becomes
  // of the caller's string.
  kit::Task<void> submitCode(QString code);
  kit::Task<void> submitNewPassword(QString password);
  void handleBack();
  void goBack();

  // Lookup by ISO code (and dial code when given), else by dial code alone.
  static std::optional<CountryCodeEntity> findCountryBySnapshot(const CountryCodeList& list, const QString& dial,
                                                                const QString& iso);

 protected:
  void init() override;
  void onClose() override;

 private:
  LoginService& loginService();
  kit::Task<bool> sendCode(std::int64_t method);
  kit::Task<void> seedCodeStep(PasswordFlowSession session);
  bool handleFlowFatal(const std::optional<QString>& errorCode);
  void resetFlow();
  void selectChannelByMethod(std::int64_t method);
  void loadCountryCodes();
  void applyPrefillPhoneCountry();
  void applyLocaleDefaultCountry();
  bool resolveSelectedCountryFromList();
  void startSuccessCountdown();
  void fireDone();
  void showError(const QString& text);
  void stopAllCountdowns(bool clearStarted);

  std::shared_ptr<LoginService> loginService_;
  // Keyed by method, so e-mail and phone can count down apart from each other. Holding pointers
  // keeps a manager's address unchanged as the map grows, which the references handed out by
  // countdownFor() rely on.
  std::map<std::int64_t, std::unique_ptr<CountDownTimerManager>> countdowns_;
  kit::Timer successTimer_;
  bool doneFired_ = false;
};

}  // namespace app
