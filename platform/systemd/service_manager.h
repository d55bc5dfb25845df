#pragma once

#include <optional>
#include <string>

namespace platform {

enum class CreateUnitResult { created, exists, failed };

// What the service host needs from the system's service manager. The real one
// is systemd (unit files plus systemctl); tests use a fake.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // 0 when units may be created and removed (the unit folder is writable), else errno.
  virtual int checkAccess() = 0;
  // The folder the unit files go into, for messages.
  virtual std::string unitFolder() const = 0;
  // Creates the unit; never replaces an existing one.
  virtual CreateUnitResult createUnit(const std::string& unit, const std::string& text,
                                      int* err) = 0;
  virtual bool unitExists(const std::string& unit) = 0;
  // 0, or the errno of the failed removal.
  virtual int removeUnit(const std::string& unit) = 0;
  // Makes the manager re-read its unit files; does nothing when it does not run.
  virtual void reload() = 0;
  // Whether the unit is stopped; nullopt when its state cannot be read.
  virtual std::optional<bool> isStopped(const std::string& unit) = 0;
  // Asks the unit to stop without waiting for it.
  virtual bool requestStop(const std::string& unit) = 0;
  // Enables the unit (makes the links its install section asks for); false when refused.
  virtual bool enable(const std::string& unit) = 0;
  // Starts the unit now; false when the manager refused or does not run.
  virtual bool start(const std::string& unit) = 0;
  // Stops the unit now and disables it; false when the manager refused.
  virtual bool disableNow(const std::string& unit) = 0;
  // The unit file state ("enabled", "disabled", "masked", ...); nullopt when the
  // unit is absent or its state cannot be read (lastFailure then says why when the
  // manager could not be asked).
  virtual std::optional<std::string> unitFileState(const std::string& unit) = 0;
  // Why the latest call that failed did: the tool's error output, or the errno's
  // text. Empty when none failed.
  virtual std::string lastFailure() const { return {}; }
};

}  // namespace platform
