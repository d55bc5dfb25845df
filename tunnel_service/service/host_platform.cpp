/*
 * Fills a table of callables with the real system calls, so that the service host reaches systemd,
 * capabilities, the program path and the terminal through replaceable functions. Most entries just
 * forward; those for output and the group tool add a little handling of their own.
 */
#include "tunnel_service/service/host_platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/systemd/program_path.h"
#include "platform/systemd/systemd_service_manager.h"
#include "platform/systemd/unit_file.h"
#include "platform/unix_socket/system_group.h"

namespace tunnelsvc {

HostPlatform systemHostPlatform() {
  HostPlatform p;
  p.services = std::make_shared<platform::SystemdServiceManager>(platform::systemdUnitDirectory());
  p.listDrivers = [] { return platform::listInterfaceDrivers(); };
  p.restrictCapabilities = [](const std::vector<int>& keep) { return platform::restrictCapabilities(keep); };
  p.programPath = [](int* err) { return platform::currentProgramPath(err); };
  p.checkProgram = [](const std::string& path) { return platform::checkRootOnlyProgram(path); };
  p.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  p.print = [](const std::string& text) {
    // Written by length, so percent signs or zero bytes in the text have no special effect. The
    // flush makes the text appear at once even when the output is a pipe.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  p.ensureGroup = [](const std::string& group, bool* created) {
    // Looked up at each call. A variable that is unset or set to an empty text falls back to the
    // built-in program.
    const char* groupadd = std::getenv(platform::kGroupAddEnv);
    return platform::ensureSystemGroup(group, created,
                                       groupadd != nullptr && *groupadd != '\0' ? groupadd : platform::kGroupAddProgram);
  };
  p.printError = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  // systemd names the process its sockets are meant for, hence the own process id.
  p.passedSocket = [] { return platform::takePassedSocket(::getpid()); };
  return p;
}

}  // namespace tunnelsvc
