#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capabilities/capability_restriction.h"
#include "platform/driver_info/interface_drivers.h"
#include "platform/program_trust/program_trust.h"
#include "platform/systemd/listen_fds.h"
#include "platform/systemd/service_manager.h"

namespace tunnelsvc {

// The system facilities the service host uses, each replaceable in tests.
struct HostPlatform {
  std::shared_ptr<platform::ServiceManager> services;
  std::function<std::vector<platform::InterfaceDriver>()> listDrivers;
  std::function<platform::CapabilityRestriction(const std::vector<int>& keep)> restrictCapabilities;
  // Absolute path of this program; empty with errno set on failure.
  std::function<std::string(int* err)> programPath;
  // Whether nobody but root can change a program (the unit runs it as root).
  std::function<platform::ProgramTrust(const std::string& path)> checkProgram;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Standard output of the command-line roles.
  std::function<void(const std::string& text)> print;
  // Makes sure the system group exists: 0 (with whether it was made) or errno.
  std::function<int(const std::string& group, bool* created)> ensureGroup;
  // Standard error: why the runtime did not start.
  std::function<void(const std::string& text)> printError;
  // The listening socket the service manager passed on; empty: none is.
  std::function<platform::PassedSocket()> passedSocket;
};

// The real facilities: systemd in the unit folder of $ORBELAN_SYSTEMD_UNIT_DIR
// (default /etc/systemd/system), ETHTOOL, libcap, /proc/self/exe, stdout.
HostPlatform systemHostPlatform();

}  // namespace tunnelsvc
