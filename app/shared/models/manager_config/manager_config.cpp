/*
 * Fetches a manager's global configuration and spreads it over the observable values. load settles
 * the address, awaits fetchConfiguration, which turns failures into an empty result, and hands a
 * success to apply, which also writes the login methods cache. hydrateLoginMethodsFromCache fills
 * loginMethods from that cache without a request. managerConfigLoader wraps load as a hook for
 * callers that know only an address.
 */
#include "app/shared/models/manager_config/manager_config.h"

#include <exception>

#include "app/kit/locator.h"
#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/config_repository/config_repository.h"

namespace app {
namespace {

QString currentYarvManagerAddress() {
  auto manager = kit::Locator::instance().find<YarvManager>();
  return manager ? manager->currentAddress.value() : QString();
}

// The repository is taken by value, so the coroutine keeps it alive while the call is pending.
kit::Task<std::optional<ManagerConfig::GlobalConfig>> fetchConfiguration(std::shared_ptr<ConfigRepository> repository) {
  // The repository layer has reported any failure already; here it only means "keep what we have".
  if (!repository) {
    co_return std::nullopt;
  }
  try {
    auto call = repository->getGlobalConfiguration(QStringLiteral("windows"));
    auto result = co_await call;
    if (!result.isSuccess || !result.data) {
      co_return std::nullopt;
    }
    co_return std::move(*result.data);
  } catch (...) {
    co_return std::nullopt;
  }
}

// The task holds a bare pointer, so `config` must outlive it. An empty address becomes nullopt,
// which load resolves to the current manager.
kit::Task<void> loadInto(ManagerConfig* config, QString address) {
  auto load = config->load(address.isEmpty() ? std::nullopt : std::optional<QString>(address));
  co_await load;
}

kit::Task<void> nothingToLoad() { co_return; }

}  // namespace

ManagerConfig::ManagerConfig() : ManagerConfig(Services{}) {}

ManagerConfig::ManagerConfig(Services services) : services_(std::move(services)) {
  // Each service is defaulted on its own, so a caller may replace just one; after this both can be
  // called unchecked.
  if (!services_.currentManagerAddress) {
    services_.currentManagerAddress = &currentYarvManagerAddress;
  }
  if (!services_.makeRepository) {
    services_.makeRepository = [] { return ConfigRepository::overRegisteredClient(); };
  }
}

ManagerConfig::~ManagerConfig() = default;

ManagerConfig* ManagerConfig::instance() { return kit::Locator::instance().find<ManagerConfig>().get(); }

std::shared_ptr<ConfigRepository> ManagerConfig::repository() {
  // A null result is not final: the next call asks makeRepository again and so picks up a channel
  // registered later.
  if (!repo_) {
    repo_ = services_.makeRepository();
  }
  return repo_;
}

QString ManagerConfig::resolveManagerAddress(const std::optional<QString>& address) const {
  const QString trimmed = address ? address->trimmed() : QString();
  return trimmed.isEmpty() ? services_.currentManagerAddress() : trimmed;
}

kit::Task<void> ManagerConfig::load(std::optional<QString> address) {
  // Settled before the wait, so the answer is filed under the address it was requested for even if
  // the current manager changes meanwhile.
  const QString target = resolveManagerAddress(address);
  // Reloading the same address skips this, so its row does not flicker off during a refresh.
  if (!loadedAddress_ || *loadedAddress_ != target) {
    // A new manager's address row stays hidden until its own configuration says otherwise.
    showManagerAddressInHome.set(false);
  }
  auto fetch = fetchConfiguration(repository());
  std::optional<GlobalConfig> config = co_await fetch;
  if (config) {
    apply(target, *config);
  }
}

void ManagerConfig::apply(const QString& target, const GlobalConfig& config) {
  // An absent loginMethods reads as no methods and self-registration off.
  const LoginMethods& methods = config.loginmethods();
  loginMethods.update([&](std::optional<LoginMethods>& value) { value = methods; });
  // Self-registration on hides the address; off, or no login methods at all, shows it.
  showManagerAddressInHome.set(!methods.selfregistration());
  loadedAddress_ = target;
  CountryCodeSetting setting;
  setting.type = QString::fromStdString(config.countrycodes().type());
  for (const auto& code : config.countrycodes().codes()) {
    setting.codes.append(QString::fromStdString(code));
  }
  countryCodes.assign(CountryCodeManager::filterByConfig(setting));
  // An absent version message reads as a default one, so `version` holds a value after any apply.
  version.update([&](std::optional<GlobalConfig::Version>& value) { value = config.version(); });
  feedbackEnabled.set(config.feedbackconfig().enabled());
  maxFileSize.set(config.fileconfig().maxfilesize());
  std::vector<QString> extensions;
  for (const auto& extension : config.fileconfig().supportedfileextensions()) {
    extensions.push_back(QString::fromStdString(extension));
  }
  supportedFileExtensions.assign(std::move(extensions));
  loginMethodsCache_.write(target, methods);
}

void ManagerConfig::hydrateLoginMethodsFromCache() {
  auto cached = loginMethodsCache_.read(resolveManagerAddress(std::nullopt));
  // Without an entry loginMethods keeps its value rather than being cleared. loadedAddress_ is
  // untouched, as cached data does not count as a load.
  if (cached) {
    loginMethods.update([&](std::optional<LoginMethods>& value) { value = std::move(*cached); });
  }
}

void ManagerConfig::clearLoginMethods() {
  loginMethods.update([](std::optional<LoginMethods>& value) { value.reset(); });
}

std::function<kit::Task<void>(std::string managerAddress)> managerConfigLoader(std::function<ManagerConfig*()> find) {
  // This lambda is deliberately no coroutine: it returns tasks whose frames own their arguments,
  // so a task does not depend on the captured `find` still existing. `find` runs per call, so an
  // instance registered later is found.
  return [find = std::move(find)](std::string managerAddress) -> kit::Task<void> {
    ManagerConfig* config = find ? find() : nullptr;
    if (!config) {
      return nothingToLoad();
    }
    return loadInto(config, QString::fromStdString(managerAddress));
  };
}

}  // namespace app
