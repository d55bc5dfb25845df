// tunnelsvc: --install and --uninstall manage the systemd unit, --console runs
// the tunnel runtime in the foreground, anything else runs it under systemd.
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/systemd/notify_socket.h"
#include "tunnel_service/service/host_platform.h"
#include "tunnel_service/service/service_log_binding.h"
#include "tunnel_service/service/service_runtime.h"
#include "tunnel_service/service/tunnel_service_host.h"

int main(int argc, char** argv) {
  // Every socket write uses MSG_NOSIGNAL; this covers a closed standard output.
  ::signal(SIGPIPE, SIG_IGN);

  using namespace tunnelsvc;
  // Only the first argument counts, compared exactly.
  std::string role = argc > 1 ? argv[1] : "";
  TunnelServiceHost host(systemHostPlatform(), defaultRuntimeParts(), serviceLogBinding());
  if (role == "--install") {
    return host.install();
  }
  if (role == "--uninstall") {
    return host.uninstall();
  }
  if (role == "--console") {
    return host.runConsole();
  }
  auto notifySocket = platform::notifySocketFromEnvironment();
  if (!notifySocket) {
    std::fputs("not started by SCM; use --console for foreground mode (systemd gave no NOTIFY_SOCKET)\n", stdout);
    return 1;
  }
  return host.runService(*notifySocket);
}
