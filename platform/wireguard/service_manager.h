#pragma once

#include <memory>
#include <string>

namespace platform {

enum class ServiceRunState { Stopped, Active };

// The system's service manager, as far as stopping one service goes.
// Every call returns 0 or an errno value.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // ENOENT when no service of that name is known.
  virtual int queryService(const std::string& name, ServiceRunState* state) = 0;
  virtual int stopService(const std::string& name) = 0;
};

// systemd over the system D-Bus; the service `name` is the unit "<name>.service".
// Fails (for instance ENOENT or ECONNREFUSED) when no systemd runs.
int openSystemdServiceManager(std::unique_ptr<ServiceManager>* manager);

}  // namespace platform
