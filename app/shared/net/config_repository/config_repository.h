#pragma once

#include <QString>
#include <memory>

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/repository/base_repository.h"

namespace app {

// Reads the manager's global configuration (login methods, country codes, version
// bounds, feedback switch and file limits). Asked before anyone signs in, so the
// call carries no "authorization" metadata.
class ConfigRepository : public BaseRepository {
 public:
  using BaseRepository::BaseRepository;

  kit::Task<ApiResult<manager::v25::client::GlobalConfig>> getGlobalConfiguration(QString deviceType);

  // A repository over the GrpcClient registered in the locator; null when none is.
  static std::shared_ptr<ConfigRepository> overRegisteredClient();
};

}  // namespace app
