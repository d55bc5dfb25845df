#pragma once

#include <string>
#include <vector>

#include "platform/systemd/service_manager.h"
#include "platform/systemd/systemctl.h"
#include "platform/systemd/systemd_bus.h"

namespace platform {

// Units as files in a unit folder, controlled through systemctl; unit file
// states are asked over the bus.
class SystemdServiceManager final : public ServiceManager {
 public:
  // `askPassword` false: stop and reload are refused at once where polkit would
  // ask the user for a password (a desktop program starting up). `managerRuns`:
  // whether systemd runs the machine, so that there is a manager to ask.
  explicit SystemdServiceManager(std::string unitFolder, bool askPassword = true,
                                 bool managerRuns = systemdRuns())
      : folder_(std::move(unitFolder)), askPassword_(askPassword), managerRuns_(managerRuns) {}

  int checkAccess() override;
  std::string unitFolder() const override { return folder_; }
  CreateUnitResult createUnit(const std::string& unit, const std::string& text, int* err) override;
  bool unitExists(const std::string& unit) override;
  int removeUnit(const std::string& unit) override;
  void reload() override;
  std::optional<bool> isStopped(const std::string& unit) override;
  bool requestStop(const std::string& unit) override;
  bool enable(const std::string& unit) override;
  bool start(const std::string& unit) override;
  bool disableNow(const std::string& unit) override;
  std::optional<std::string> unitFileState(const std::string& unit) override;
  std::string lastFailure() const override { return lastFailure_; }

 private:
  // Whether systemctl ran and exited with 0; else records why not.
  bool succeeded(const SystemctlResult& result);

  std::vector<std::string> withAskOption(std::vector<std::string> args) const;

  std::string folder_;
  bool askPassword_ = true;
  bool managerRuns_ = false;
  std::string lastFailure_;
};

}  // namespace platform
