// The start-up's clean-up of system services: a tunnel service a previous run
// left running is stopped, and the services of older clients are stopped and
// removed. Every answer of the service manager is logged; nothing here fails
// the start.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/kit/future.h"
#include "app/shared/common/logging/log_level.h"
#include "app/yarv/startup/blocking_work.h"

namespace platform {
class ServiceManager;
}

namespace yarv {

inline constexpr const char* kTunnelServiceUnit = "orbelan_tunnel.service";
inline constexpr const char* kOlderClientUnits[] = {"yarv_client.service", "orbelan_client.service"};

struct ServiceCleanup {
  std::shared_ptr<platform::ServiceManager> services;
  // Where the service manager's calls run (they start systemctl); none: off the loop.
  BlockingWork blocking;
  // None: the application log.
  std::function<void(app::LogLevel level, const QString& line)> log;
};

// The tunnel check first, then the two older services.
kit::Task<void> serviceQuery(ServiceCleanup cleanup);
// Stops a running tunnel service; never fails.
kit::Task<void> stopLeftoverTunnelService(ServiceCleanup cleanup);

}  // namespace yarv
