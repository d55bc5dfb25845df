#pragma once

#include <string>

#include "platform/systemd/service_manager.h"

namespace platform {

// Units as files in a unit folder, controlled through systemctl.
class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::string unitFolder) : folder_(std::move(unitFolder)) {}

  int checkAccess() override;
  CreateUnitResult createUnit(const std::string& unit, const std::string& text, int* err) override;
  bool unitExists(const std::string& unit) override;
  int removeUnit(const std::string& unit) override;
  void reload() override;
  std::optional<bool> isStopped(const std::string& unit) override;
  bool requestStop(const std::string& unit) override;
  bool enableNow(const std::string& unit) override;
  bool disableNow(const std::string& unit) override;
  std::optional<std::string> unitFileState(const std::string& unit) override;

 private:
  std::string folder_;
};

}  // namespace platform
