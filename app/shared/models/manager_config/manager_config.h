#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/controller.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/models/manager_config/login_methods_cache_storage.h"

namespace app {

class ConfigRepository;

// The current manager's global configuration as observable values: its login
// methods (also cached per address), whether the home page shows the manager
// address, the phone country codes, version bounds and the feedback limits.
// One process-wide instance, registered among the manager models; never freed.
class ManagerConfig : public kit::Controller {
 public:
  using GlobalConfig = manager::v25::client::GlobalConfig;
  using LoginMethods = GlobalConfig::LoginMethods;

  struct Services {
    // Makes the configuration repository at first use; default: over the
    // GrpcClient registered in the locator.
    std::function<std::shared_ptr<ConfigRepository>()> makeRepository;
    // The current manager address; default: YarvManager's, from the locator.
    std::function<QString()> currentManagerAddress;
  };

  ManagerConfig();
  explicit ManagerConfig(Services services);
  ~ManagerConfig() override;

  // The registered instance; null before the shell registered it.
  static ManagerConfig* instance();

  // Observable values for the screens. The protocol messages have no equality,
  // so these are written with update(), which always notifies.
  kit::Observable<std::optional<LoginMethods>> loginMethods;
  kit::Observable<bool> showManagerAddressInHome{false};
  kit::ObservableList<CountryCodeEntity> countryCodes;
  kit::Observable<std::optional<GlobalConfig::Version>> version;
  kit::Observable<bool> feedbackEnabled{false};
  kit::Observable<int> maxFileSize{0};
  kit::ObservableList<QString> supportedFileExtensions;

  // The manager address of the last successful load.
  const std::optional<QString>& loadedAddress() const { return loadedAddress_; }
  LoginMethodsCacheStorage& loginMethodsCache() { return loginMethodsCache_; }

  // Fetches and applies the configuration of `address` (the current manager when
  // nothing or blank). A failed call changes nothing; never fails.
  kit::Task<void> load(std::optional<QString> address);
  // Shows the cached login methods of the current manager, when there are any.
  void hydrateLoginMethodsFromCache();
  void clearLoginMethods();
  // `address` trimmed when not blank, else the current manager address.
  QString resolveManagerAddress(const std::optional<QString>& address) const;

  // Applies a successfully loaded configuration for `target` (last answer wins).
  void apply(const QString& target, const GlobalConfig& config);

 private:
  // Null while no manager channel is registered.
  std::shared_ptr<ConfigRepository> repository();

  Services services_;
  std::shared_ptr<ConfigRepository> repo_;
  LoginMethodsCacheStorage loginMethodsCache_;
  std::optional<QString> loadedAddress_;
};

// The manager channel's post-join hook (GrpcClientServices::loadManagerConfig):
// loads the configuration of the joined address into the instance `find` returns
// (default: the registered one); does nothing when there is none.
std::function<kit::Task<void>(std::string managerAddress)> managerConfigLoader(
    std::function<ManagerConfig*()> find = &ManagerConfig::instance);

}  // namespace app
