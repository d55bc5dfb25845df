/*
 * Drives the login page: it shows cached or fallback login methods first, then connects to the
 * manager and applies the methods held in ManagerConfig. Actions that need consent go through
 * deferAndGate, which parks them in one slot until the agreement is accepted, then execute runs
 * them, connecting first where required. The method map and tab lists live in shared Config
 * values, so they must be assigned before tabs, default mode and the side text are derived from
 * them. A change of manager resets the page and repeats the cached start.
 */
#include "app/shared/modules/login/common_login_controller.h"

#include "app/kit/locator.h"
#include "app/shared/common/country_code/phone_code_helper.h"
#include "app/shared/common/errors/error_manager.h"
#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/utils/phone_numbers.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/login_header/common_agreement_checkbox.h"
#include "app/shared/models/config/config.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/login/invitation_handover.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/shared/net/version_check/version_checker.h"

namespace app {

namespace pb = manager::v25::client;
using orbelan::net::GrpcInitErrorType;
using appbase::UiActionType;

namespace {

// The method words in the order they are written.
const std::vector<std::pair<QString, pb::Auth::CredentialMethod>>& methodWords() {
  static const std::vector<std::pair<QString, pb::Auth::CredentialMethod>> words = {
      {QStringLiteral("usernameAndPassword"), pb::Auth::CREDENTIAL_USERNAME_PASSWORD},
      {QStringLiteral("emailAndPassword"), pb::Auth::CREDENTIAL_EMAIL_PASSWORD},
      {QStringLiteral("phoneAndPassword"), pb::Auth::CREDENTIAL_PHONE_PASSWORD},
      {QStringLiteral("emailCode"), pb::Auth::CREDENTIAL_EMAIL_CODE},
      {QStringLiteral("phoneCode"), pb::Auth::CREDENTIAL_PHONE_CODE},
      {QStringLiteral("wechat"), pb::Auth::CREDENTIAL_WECHAT},
      {QStringLiteral("apple"), pb::Auth::CREDENTIAL_APPLE},
      {QStringLiteral("google"), pb::Auth::CREDENTIAL_GOOGLE},
      {QStringLiteral("passkey"), pb::Auth::CREDENTIAL_PASSKEY},
  };
  return words;
}

// A key not in the map reads as the missing argument, off unless the caller says otherwise.
bool isOn(const std::map<QString, bool>& methods, const QString& key, bool missing = false) {
  auto it = methods.find(key);
  return it == methods.end() ? missing : it->second;
}

QString withoutPlus(QString code) {
  code = code.trimmed();
  if (code.startsWith(u'+')) code.remove(0, 1);
  return code;
}

// Fills the slot on first use and keeps it, so an injected service wins over the locator. A failed
// lookup leaves the slot empty and is tried again on the next call.
template <typename T>
std::shared_ptr<T> located(std::shared_ptr<T>& slot) {
  if (!slot) slot = kit::Locator::instance().find<T>();
  return slot;
}

}  // namespace

// One flag for the whole process: a login page opened later starts with the agreement already
// ticked if it was accepted earlier in this run.
bool& CommonLoginController::agreedThisRun() {
  static bool value = false;
  return value;
}

CommonLoginController::CommonLoginController(CommonLoginConfig options, CommonLoginServices services)
    : config(options),
      dialCode(LoginService::defaultDialCode()),
      isoCode(LoginService::defaultIsoCode()),
      agreed(agreedThisRun()),
      services_(std::move(services)) {}

CommonLoginController::~CommonLoginController() = default;

// ---- collaborators ----------------------------------------------------------------

LoginService& CommonLoginController::loginService() {
  if (!services_.loginService) {
    services_.loginService = kit::Locator::instance().find<LoginService>();
    // The built service is kept in the slot, so later calls share it.
    if (!services_.loginService) services_.loginService = LoginService::fromLocator({});
  }
  return *services_.loginService;
}
UserService* CommonLoginController::userService() { return located(services_.userService).get(); }
// The raw pointer stays valid because the slot holds a share; it may be null and callers check it.
orbelan::net::GrpcClient* CommonLoginController::grpcClient() { return located(services_.grpcClient).get(); }
YarvManager* CommonLoginController::yarvManager() { return located(services_.yarvManager).get(); }
ManagerConfig* CommonLoginController::managerConfig() {
  return services_.managerConfig != nullptr ? services_.managerConfig : ManagerConfig::instance();
}
UserModel* CommonLoginController::userModel() {
  return services_.userModel != nullptr ? services_.userModel : UserModel::instance();
}
InvitationHandoverCoordinator& CommonLoginController::invitations() {
  if (!located(services_.invitations)) {
    // The process-wide coordinator, never freed.
    services_.invitations =
        std::shared_ptr<InvitationHandoverCoordinator>(std::shared_ptr<void>(), &InvitationHandoverCoordinator::instance());
  }
  return *services_.invitations;
}
QString CommonLoginController::currentManagerAddress() {
  YarvManager* manager = yarvManager();
  return manager != nullptr ? manager->currentAddress.value() : QString();
}

// ---- lifecycle ----------------------------------------------------------------------

void CommonLoginController::init() {
  UserLoginStorage::setUser(QString());
  isDmg.set(false);  // no disk-image installs here
}

// Cached methods go in before the connection starts, so the page has usable tabs even while
// offline. The connection runs on without being awaited.
void CommonLoginController::onReady() {
  invitations().enterLoginPage();
  applyCachedLoginMethods();
  tabIndex.set(0);
  auto start = runInitialConnection();
}

void CommonLoginController::onClose() {
  submitDebouncer.cancel();
  // An empty token ends a provider sign-in still waiting for its answer, which would otherwise
  // stay suspended after the page has closed.
  if (googleTokenCompleter_) googleTokenCompleter_->complete(std::optional<QString>());
  if (appleTokenCompleter_) appleTokenCompleter_->complete(std::optional<QString>());
  BaseController::onClose();
}

kit::Task<void> CommonLoginController::runInitialConnection() {
  // Holds the controller alive across the awaits, since the page may close meanwhile. The other
  // coroutines that take self do it for the same reason.
  auto self = shared_from_this();
  if (config.connectOnOpen) {
    co_await connectAndLoadConfig();
    initialConnectionDone.set(true);
    co_return;
  }
  // Set before the gate, because without consent the action only waits in the slot and the page
  // must not appear to be still connecting.
  initialConnectionDone.set(true);
  DeferredAction action;
  action.run = [this]() -> kit::Task<NewLoginActionResult> {
    co_await connectAndLoadConfig();
    co_return NewLoginActionResult::empty();
  };
  co_await deferAndGate(std::move(action));
}

kit::Task<void> CommonLoginController::connectAndLoadConfig() {
  auto self = shared_from_this();
  emitUiAction(UiActionType::commonLoading, true);
  ManagerConfig* models = managerConfig();
  // Asked again after the attempt instead of remembered, as the methods may change while the
  // connection is being resolved.
  const auto held = [models] { return models != nullptr && models->loginMethods.value().has_value(); };
  loginMethodsStatus.set(held() ? LoginMethodsStatus::cached : LoginMethodsStatus::loading);
  const GrpcInitErrorType joined = co_await resolveConnection();
  if (joined == GrpcInitErrorType::success) {
    co_await loadLoginPageData(true);
  } else {
    // Methods already held stay usable after a failed connection; error is shown only when there
    // are none.
    loginMethodsStatus.set(held() ? LoginMethodsStatus::cached : LoginMethodsStatus::error);
    reportConnectionError(joined);
  }
  emitUiAction(UiActionType::commonLoading, false);
}

// ---- connection ---------------------------------------------------------------------

kit::Task<bool> CommonLoginController::ensureConnectedThen(std::function<kit::Task<void>()> action) {
  // The action runs only on a joined connection. When false comes back, the error has already been
  // reported, so callers need not show another.
  auto self = shared_from_this();
  const GrpcInitErrorType joined = co_await resolveForLoginAction();
  if (joined != GrpcInitErrorType::success) {
    reportConnectionError(joined);
    co_return false;
  }
  co_await action();
  co_return true;
}

kit::Task<GrpcInitErrorType> CommonLoginController::resolveForLoginAction() {
  auto& flags = orbelan::net::versionFlags();
  if (flags.reconnectBeforeLogin) {
    // Cleared before the await, so the forced reconnect happens once. This path skips the
    // isConnected shortcut in resolveConnection, which would keep the old connection.
    flags.reconnectBeforeLogin = false;
    flags.skipNextVersionCheck = false;
    co_return co_await establishConnection(currentManagerAddress());
  }
  co_return co_await resolveConnection();
}

kit::Task<GrpcInitErrorType> CommonLoginController::resolveConnection() {
  orbelan::net::GrpcClient* client = grpcClient();
  if (client != nullptr && client->isConnected()) co_return GrpcInitErrorType::success;
  co_return co_await establishConnection(currentManagerAddress());
}

kit::Task<GrpcInitErrorType> CommonLoginController::establishConnection(QString address) {
  auto self = shared_from_this();
  // Another manager may offer other methods, so the applied ones go before the attempt rather than
  // after it. Surrounding blanks do not count as a change.
  if (address.trimmed() != currentManagerAddress().trimmed()) {
    clearAppliedLoginMethods();
  }
  co_return co_await loginService().initGrpcClient(address.toStdString(), true);
}

void CommonLoginController::reportConnectionError(GrpcInitErrorType type) {
  QString key;
  switch (type) {
    case GrpcInitErrorType::addressEmpty:
      key = QStringLiteral("configYarvAddress");
      break;
    case GrpcInitErrorType::invalidAddressFormat:
      key = QStringLiteral("invalidAddressFormat");
      break;
    case GrpcInitErrorType::connectionError:
      key = QStringLiteral("connectionErrorManager2");
      break;
    default:
      return;  // the join has shown the version dialog
  }
  emitUiAction(UiActionType::commonShowToast, i18n::tr(key));
}

// ---- login methods ------------------------------------------------------------------

void CommonLoginController::applyCachedLoginMethods() {
  // The cache is read into the model first; only then can the check below see methods from an
  // earlier session.
  ManagerConfig* models = managerConfig();
  if (models != nullptr) models->hydrateLoginMethodsFromCache();
  if (models != nullptr && models->loginMethods.value()) {
    loginMethodsStatus.set(LoginMethodsStatus::cached);
    applyMethods(*models->loginMethods.value(), true);
  } else {
    loginMethodsStatus.set(LoginMethodsStatus::loading);
    applyAllOnFallback(true);
  }
}

// Like the cached variant, but marks the methods as ready. With rebuild false the main tabs and
// the selected mode stay as they are, so a user in the middle of a login is not moved.
void CommonLoginController::applyLoginMethods(bool rebuild) {
  ManagerConfig* models = managerConfig();
  if (models != nullptr && models->loginMethods.value()) {
    loginMethodsStatus.set(LoginMethodsStatus::ready);
    applyMethods(*models->loginMethods.value(), rebuild);
  } else {
    loginMethodsStatus.set(LoginMethodsStatus::error);
    applyAllOnFallback(rebuild);
  }
}

void CommonLoginController::applyMethods(const LoginMethods& methods, bool rebuild) {
  // An empty list would leave the user no way to sign in, so it is treated like no answer.
  if (methods.methods_size() == 0) {
    applyAllOnFallback(rebuild);
    return;
  }
  std::map<QString, bool> map;
  // Every known word gets an entry, on or off. A list of email code and passkey sets those two to
  // true and the other seven to false, which gives an email tab and no others.
  for (const auto& [word, method] : methodWords()) {
    bool listed = false;
    for (int value : methods.methods()) listed = listed || value == method;
    map[word] = listed;
  }
  map[QStringLiteral("selfRegistration")] = methods.selfregistration();
  Config::newLoginMethodResp().assign(std::move(map));
  selfRegistration.set(methods.selfregistration());
  // Reads the map assigned just above, so it must follow it. The argument false selects the tabs
  // of the forgotten-password page.
  rebuildTabs(false);
  emitUiAction(UiActionType::commonSetState);
  if (rebuild) {
    rebuildTabs(true);
    setDefaultLoginType();
  }
}

void CommonLoginController::applyAllOnFallback(bool rebuild) {
  std::map<QString, bool> map;
  // Without an answer from the manager every method is offered except WeChat, and registration
  // stays closed.
  for (const auto& [word, method] : methodWords()) map[word] = method != pb::Auth::CREDENTIAL_WECHAT;
  map[QStringLiteral("selfRegistration")] = false;
  Config::newLoginMethodResp().assign(std::move(map));
  selfRegistration.set(false);
  rebuildTabs(false);
  if (rebuild) {
    rebuildTabs(true);
    setDefaultLoginType();
  }
  updateRightPanelText();
}

void CommonLoginController::rebuildTabs(bool mainTabs) {
  const auto& methods = Config::newLoginMethodResp().value();
  std::vector<QString> tabs;
  if (isOn(methods, "emailCode") || isOn(methods, "emailAndPassword")) tabs.push_back(QStringLiteral("email"));
  if (isOn(methods, "phoneCode") || isOn(methods, "phoneAndPassword")) tabs.push_back(QStringLiteral("phone"));
  // The forgotten-password tabs leave the user name out, so only email and phone can appear there.
  if (mainTabs && isOn(methods, "usernameAndPassword")) tabs.push_back(QStringLiteral("username"));
  auto& target = mainTabs ? Config::newLoginTabsText() : Config::forgetTabsText();
  // Assigned only on a real change, so an identical list does not replace the one in use.
  if (target.value() != tabs) target.assign(std::move(tabs));
}

// Picks the first tab and prefers the code over the password where both exist. An email tab that
// came only from emailAndPassword starts in password mode, because emailCode is then false in the
// map.
void CommonLoginController::setDefaultLoginType() {
  tabIndex.set(0);
  const auto& tabs = Config::newLoginTabsText().value();
  if (tabs.empty()) return;
  const auto& methods = Config::newLoginMethodResp().value();
  const QString& first = tabs.front();
  if (first == QLatin1String("phone")) {
    isCodeLogin.set(isOn(methods, "phoneCode", true));
  } else if (first == QLatin1String("email")) {
    isCodeLogin.set(isOn(methods, "emailCode", true));
  } else if (first == QLatin1String("username")) {
    isCodeLogin.set(false);
  }
  updateRightPanelText();
}

// The text names the mode the user can switch to, not the current one: in code mode it is
// "passwordLogin". It is empty when the tab offers just one mode, or when the index lies outside
// the tab list.
void CommonLoginController::updateRightPanelText() {
  const auto& tabs = Config::newLoginTabsText().value();
  const auto& methods = Config::newLoginMethodResp().value();
  const int index = tabIndex.value();
  bool both = false;
  if (index >= 0 && index < static_cast<int>(tabs.size())) {
    const QString& tab = tabs[static_cast<std::size_t>(index)];
    both = (tab == QLatin1String("phone") && isOn(methods, "phoneCode") && isOn(methods, "phoneAndPassword")) ||
           (tab == QLatin1String("email") && isOn(methods, "emailCode") && isOn(methods, "emailAndPassword"));
  }
  if (!both) {
    rightPanelText.set(QString());
  } else {
    rightPanelText.set(isCodeLogin.value() ? QStringLiteral("passwordLogin") : QStringLiteral("codeLogin"));
  }
}

QString CommonLoginController::currentTab() const {
  const auto& tabs = Config::newLoginTabsText().value();
  const int index = tabIndex.value();
  if (!tabs.empty() && index >= 0 && index < static_cast<int>(tabs.size())) {
    return tabs[static_cast<std::size_t>(index)];
  }
  // Stands in when there are no tabs or the index no longer fits a list that became shorter.
  return QStringLiteral("username");
}

// Drops the held methods before applying the fallback, so a later held check does not count those
// of the previous manager.
void CommonLoginController::clearAppliedLoginMethods() {
  if (ManagerConfig* models = managerConfig()) models->clearLoginMethods();
  applyAllOnFallback(true);
}

kit::Task<void> CommonLoginController::loadLoginPageData(bool apply) {
  loadCountryCodes(apply);
  applyLoginMethods(apply);
  co_return;
}

void CommonLoginController::loadCountryCodes(bool apply) {
  const ApiResult<CountryCodeList> codes = loginService().getCountryCodes();
  // A failed load keeps the country list already shown. With apply false neither the list nor the
  // selected country is touched.
  if (!codes.isSuccess || !codes.data || !apply) return;
  countryCodes.assign(*codes.data);
  // Runs after the new list is in place, because the stored or default country is looked up in it.
  refreshPhoneCountryState();
}

// ---- agreement gate -----------------------------------------------------------------

void CommonLoginController::toggleAgree(std::optional<bool> value) {
  // No value counts as not agreed. Only acceptance is written to storage; switching off changes
  // the page and the flag of this run.
  const bool on = value.value_or(false);
  agreed.set(on);
  agreedThisRun() = on;
  if (on) AppVersionStorage::setPrivacyPolicyAccepted();
}

kit::Task<NewLoginActionResult> CommonLoginController::deferAndGate(DeferredAction action) {
  deferredAction_ = std::move(action);
  // Gives each parked action its own number, by which execute can tell whether the slot was
  // refilled while it ran.
  ++deferredSerial_;
  co_return co_await gate();
}

// Without consent the action stays in the slot and the caller gets an empty result.
// onPrivacyDialogAgreed then runs the same action, so the user need not press the button again.
kit::Task<NewLoginActionResult> CommonLoginController::gate() {
  auto self = shared_from_this();
  if (!deferredAction_) co_return NewLoginActionResult::empty();
  if (!agreed.value()) {
    resetLoadingFlags();
    emitUiAction(UiActionType::loginShowPrivacyDialog, isDmg.value());
    co_return NewLoginActionResult::empty();
  }
  co_return co_await execute(*deferredAction_);
}

kit::Task<NewLoginActionResult> CommonLoginController::onPrivacyDialogAgreed() {
  auto self = shared_from_this();
  toggleAgree(true);
  if (!deferredAction_) co_return NewLoginActionResult::empty();
  co_return co_await execute(*deferredAction_);
}

// Takes its own copy of the action, so a new one may fill the slot while this one is suspended.
kit::Task<NewLoginActionResult> CommonLoginController::execute(DeferredAction action) {
  auto self = shared_from_this();
  // The slot is emptied only when it still holds this action once it ran.
  const std::uint64_t serial = deferredSerial_;
  setLoading(action.loadingTarget, true);
  NewLoginActionResult result;
  std::exception_ptr failure;
  try {
    result = co_await runAction(std::move(action));
  } catch (...) {
    // Held back until the flags and the slot are cleared, then thrown on, so a failed action does
    // not leave a spinner behind.
    failure = std::current_exception();
  }
  resetLoadingFlags();
  if (deferredSerial_ == serial) deferredAction_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// The action is held by value in this coroutine, so the references captured by the lambda below
// stay valid until ensureConnectedThen has finished.
kit::Task<NewLoginActionResult> CommonLoginController::runAction(DeferredAction action) {
  auto self = shared_from_this();
  if (!action.requiresConnection) co_return co_await action.run();
  if (action.showConnectLoading) emitUiAction(UiActionType::commonLoading, true);
  NewLoginActionResult result;
  bool connected = false;
  try {
    connected = co_await ensureConnectedThen([this, &action, &result]() -> kit::Task<void> {
      // Refreshes the login methods without rebuilding the main tabs, so the tab and mode the user
      // is working in survive.
      if (action.reloadPageData) co_await loadLoginPageData(false);
      result = co_await action.run();
    });
  } catch (...) {
    // The loading sign must also go when the action throws, since no later step would remove it.
    if (action.showConnectLoading) emitUiAction(UiActionType::commonLoading, false);
    throw;
  }
  if (action.showConnectLoading) emitUiAction(UiActionType::commonLoading, false);
  // When the connection failed the action never ran, and the empty result says so.
  co_return connected ? result : NewLoginActionResult::empty();
}

void CommonLoginController::setLoading(DeferredLoadingTarget target, bool on) {
  switch (target) {
    case DeferredLoadingTarget::login:
      isLoggingIn.set(on);
      break;
    case DeferredLoadingTarget::code:
      isSendingCode.set(on);
      break;
    case DeferredLoadingTarget::passkey:
      isPasskeyLoggingIn.set(on);
      break;
    case DeferredLoadingTarget::none:
      break;
  }
}

// Clears all three flags, not just the one for the current action, so it can also be used when the
// consent dialog interrupts or the manager changes.
void CommonLoginController::resetLoadingFlags() {
  isLoggingIn.set(false);
  isSendingCode.set(false);
  isPasskeyLoggingIn.set(false);
}

// The settings page too is reached through the gate, so it opens only after consent.
kit::Task<NewLoginActionResult> CommonLoginController::requestOpenConfigManager() {
  DeferredAction action;
  action.showConnectLoading = true;
  action.run = [this]() -> kit::Task<NewLoginActionResult> {
    emitUiAction(UiActionType::commonNavigate, QStringLiteral("/config_manager"));
    co_return NewLoginActionResult::empty();
  };
  co_return co_await deferAndGate(std::move(action));
}

// ---- phone country ------------------------------------------------------------------

bool CommonLoginController::refreshPhoneCountryState() {
  // The country is chosen by rank: the user's own pick, then the last phone login, then the
  // locale. True means one of the first two holds; false means the locale default was applied.
  if (phoneCountrySource == PhoneCountrySource::userSelected) return true;
  if (restorePhoneLastLoginSnapshot(!countryCodes.empty())) return true;
  phoneCountrySource = PhoneCountrySource::localeDefault;
  applyLocaleDefaultCountry();
  return false;
}

void CommonLoginController::applyLocaleDefaultCountry() {
  // Keeps a picked or restored country from being overwritten when the default is asked for again.
  if (phoneCountrySource != PhoneCountrySource::localeDefault) return;
  isoCode = LoginService::defaultIsoCode();
  dialCode.set(LoginService::defaultDialCode());
  CountryCodeEntity entry;
  if (!countryCodes.empty()) {
    // Prefers the locale's country from the loaded list and falls back to its first entry, which
    // exists as the list is not empty here.
    entry = LoginService::findDefaultCountry(countryCodes.value()).value_or(countryCodes.at(0));
  } else {
    entry = PhoneCodeHelper::getDefaultCountryCodeEntity();
  }
  selectedCountry.set(entry);
  isoCode = entry.isoCode;
  dialCode.set(withoutPlus(entry.dialCode));
}

// The stored login counts only if it was by phone, has account, dial code and region, and the
// region is known. Once a list is loaded, region and dial code must also match the same entry.
bool CommonLoginController::hasValidPhoneLastLoginSnapshot(bool requireCountrySelection) const {
  if (UserLoginStorage::getLastLoginMethod().value_or(QString()) != QLatin1String("phone")) return false;
  const QString account = UserLoginStorage::getLastLoginAccount().value_or(QString());
  const QString dial = UserLoginStorage::getLastLoginPhoneCountryCode().value_or(QString());
  const QString iso = UserLoginStorage::getLastLoginPhoneIsoCode().value_or(QString());
  if (account.isEmpty() || dial.isEmpty() || iso.isEmpty()) return false;
  if (!apputil::phone::isKnownRegion(iso)) return false;
  // Without a list nothing can be matched, so the snapshot passes unless the caller needs a
  // selectable country.
  if (countryCodes.empty()) return !requireCountrySelection;
  for (const auto& entry : countryCodes.value()) {
    // Both sides lose a leading plus first, so a stored "86" matches a listed "+86".
    if (entry.isoCode == iso && withoutPlus(entry.dialCode) == withoutPlus(dial)) return true;
  }
  return false;
}

bool CommonLoginController::restorePhoneLastLoginSnapshot(bool requireCountrySelection) {
  if (!hasValidPhoneLastLoginSnapshot(requireCountrySelection && !countryCodes.empty())) {
    // Clears a selection that no longer has a valid snapshot behind it; the locale default usually
    // fills it next.
    selectedCountry.set(std::nullopt);
    return false;
  }
  const QString dial = withoutPlus(UserLoginStorage::getLastLoginPhoneCountryCode().value_or(QString()));
  const QString iso = UserLoginStorage::getLastLoginPhoneIsoCode().value_or(QString());
  dialCode.set(dial);
  isoCode = iso;
  // Before the list arrives, the dial code and region are restored but no entry can be selected.
  // The next refresh, with a list, fills in the entry or falls back to the locale.
  if (countryCodes.empty()) {
    selectedCountry.set(std::nullopt);
    if (requireCountrySelection) return false;
    phoneCountrySource = PhoneCountrySource::lastLoginSnapshot;
    return true;
  }
  for (const auto& entry : countryCodes.value()) {
    if (entry.isoCode == iso && withoutPlus(entry.dialCode) == dial) {
      selectedCountry.set(entry);
      phoneCountrySource = PhoneCountrySource::lastLoginSnapshot;
      return true;
    }
  }
  selectedCountry.set(std::nullopt);
  return false;
}

// Marks the choice as the user's, which makes later refreshes leave it alone until the manager
// changes.
void CommonLoginController::applyUserSelectedPhoneCountry(const CountryCodeEntity& entry) {
  selectedCountry.set(entry);
  dialCode.set(withoutPlus(entry.dialCode));
  isoCode = entry.isoCode;
  phoneCountrySource = PhoneCountrySource::userSelected;
}

// Updates only the dial code and region. The source is not changed, so a later refresh may still
// replace them.
void CommonLoginController::syncPhoneCountryFromPicker(const CountryCodeEntity& entry) {
  dialCode.set(withoutPlus(entry.dialCode));
  isoCode = entry.isoCode;
}

// ---- manager change -----------------------------------------------------------------

void CommonLoginController::clearAllErrors() {
  if (errorManager != nullptr) errorManager->clearAll();
}

// Returns the page to its starting state for another manager. The login methods are cleared early
// because that also rebuilds tabs, mode and side text; the fixed values set further down have to
// come after it.
void CommonLoginController::resetForNewManager() {
  if (countdown != nullptr) countdown->stopCountdown();
  clearAllErrors();
  clearAppliedLoginMethods();
  // Tokens and results of a half-finished flow belong to the old manager and must not be sent to
  // the new one.
  flowToken.clear();
  pendingFlowResult.reset();
  forgotPasswordPrefill.reset();
  step.set(LoginStep::login);
  submitDebouncer.cancel();
  clearDeferredAction();
  providerSignInInProgress = false;
  // The member is emptied before the completer is used, so code resumed by it finds no sign-in in
  // progress and cannot complete the same one twice. The Google completer below follows the same
  // order.
  if (auto apple = std::exchange(appleTokenCompleter_, nullptr)) apple->complete(std::optional<QString>());
  activeAppleRequestId_.reset();
  if (auto google = std::exchange(googleTokenCompleter_, nullptr)) google->complete(std::optional<QString>());
  pendingGoogleRequestIds_.clear();
  resetLoadingFlags();
  tabIndex.set(0);
  isCodeLogin.set(true);
  obscurePassword.set(true);
  // Gives up even a country picked by the user, so the next refresh may restore the last login or
  // the locale default.
  phoneCountrySource = PhoneCountrySource::localeDefault;
  dialCode.set(LoginService::defaultDialCode());
  isoCode = LoginService::defaultIsoCode();
  selectedCountry.set(std::nullopt);
  rightPanelText.set(QStringLiteral("passwordLogin"));
}

// Resets first, so the cached methods of the new manager are not wiped again, then loads country
// codes and methods for the joined manager.
kit::Task<void> CommonLoginController::handleManagerSwitched() {
  auto self = shared_from_this();
  resetForNewManager();
  emitUiAction(UiActionType::loginManagerChange);
  applyCachedLoginMethods();
  co_await loadLoginPageData(true);
}

void CommonLoginController::handleConfigManagerExited() {
  resetForNewManager();
  emitUiAction(UiActionType::loginManagerChange);
  applyCachedLoginMethods();
  // Needed when the cached methods yield no tabs, such as passkey alone: setDefaultLoginType then
  // returns early, and the "passwordLogin" text from the reset would stay.
  updateRightPanelText();
}

QString CommonLoginController::userAgreementUrl() const {
  return CommonAgreementCheckbox::userAgreementUrl().toString();
}

QString CommonLoginController::userAgreementText() const {
  const QString text = i18n::tr(QStringLiteral("serviceAgreement"));
  // Chinese text sets a document title in these brackets; other languages show it plain.
  return i18n::languageHost().isChinese() ? QStringLiteral("《") + text + QStringLiteral("》") : text;
}

}  // namespace app
