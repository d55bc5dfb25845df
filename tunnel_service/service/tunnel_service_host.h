#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/unix_socket/stop_signal.h"
#include "tunnel_service/ipc/server/ipc_server.h"
#include "tunnel_service/logging/log_sink.h"
#include "tunnel_service/service/host_platform.h"
#include "tunnel_service/service/service_runtime.h"

namespace tunnelsvc {

inline constexpr const char* kServiceName = "orbelan_tunnel";
inline constexpr const char* kServiceUnit = "orbelan_tunnel.service";
// Listens at the service's socket and starts the service on the first connect.
inline constexpr const char* kSocketUnit = "orbelan_tunnel.socket";
inline constexpr const char* kServiceDisplayName = "Orbelan Tunnel Service";

// Exit code of a service whose runtime could not start.
inline constexpr int kServiceStartFailedExit = 31;

// How the host reaches the service log.
struct HostLogging {
  LogSink sink;                            // the service log
  std::function<void()> enterConsoleMode;  // lines go to the console from now on
  // The user of the served pipe client (nullopt: none), whose log folder the
  // log may write into.
  std::function<void(std::optional<uid_t> uid)> setClientUid;
  // The start-up's checks and its clean-up after a crashed run: the service log,
  // and the journal while that is off (no client has switched it on yet). Empty:
  // the service log alone.
  LogSink startupSink;
};

// The process-wide layer around the runtime: installs and removes the systemd
// unit, runs the runtime in the foreground or under systemd, owns the stop
// event, the orchestrator and the pipe server, and tears them down in order.
class TunnelServiceHost {
 public:
  TunnelServiceHost(HostPlatform platform, ServiceRuntimeParts parts, HostLogging logging,
                    IpcServerOptions ipcOptions = {});
  // Leftovers of a failed start go in this order: orchestrator, then pipe server.
  ~TunnelServiceHost();
  TunnelServiceHost(const TunnelServiceHost&) = delete;
  TunnelServiceHost& operator=(const TunnelServiceHost&) = delete;

  // Command-line roles; each returns the exit code.
  int install();
  int uninstall();
  int runConsole();
  // Under systemd: status through the notify socket at `notifyAddress`.
  int runService(const std::string& notifyAddress);

  // Console stop signals (SIGINT, SIGQUIT, SIGHUP, SIGTERM) set the stop event
  // and count as handled; every other signal is not handled.
  bool handleConsoleSignal(int signo);

  bool startRuntime();
  void stopRuntime();
  // Why the last startRuntime failed; empty after a successful one.
  const std::string& startFailure() const { return startFailure_; }

  void checkDnsClientService();
  void checkNetKvmDriver();
  void dropPrivileges();

  // Creates the stop event; returns 0 or errno.
  int createStopEvent();
  void setStopEvent();
  bool stopEventSet() const;

 private:
  void log(const std::string& line) const;
  // A line of the start-up's checks and clean-up (HostLogging::startupSink).
  void startupLog(const std::string& line) const;
  void postEvent(const Message& event);
  bool takeEndpoint();
  void reportStartFailure();

  HostPlatform platform_;
  ServiceRuntimeParts parts_;
  HostLogging logging_;
  IpcServerOptions ipcOptions_;

  platform::StopSignal stopEvent_;
  // Taken first by startRuntime, then handed to the pipe server.
  std::shared_ptr<platform::LocalEndpoint> endpoint_;
  std::string startFailure_;
  std::unique_ptr<RuntimeOrchestrator> orchestrator_;
  // Guards server_ against the state publisher on orchestrator threads.
  std::mutex serverMutex_;
  std::unique_ptr<IpcServer> server_;
};

}  // namespace tunnelsvc
