/*
 * Carries out the program's roles: it installs or removes the systemd units, or runs the tunnel
 * runtime in a terminal or under systemd. Both running roles block their signals, create the stop
 * event, start the runtime, wait for a signal or the event, and then stop the runtime. The runtime
 * is an orchestrator with a pipe server in front of it; the server's handler uses the
 * orchestrator, so the server is stopped first. State events flow back from the orchestrator
 * through postEvent, which shares the server pointer with start and stop under a mutex.
 */
#include "tunnel_service/service/tunnel_service_host.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/systemd/notify_socket.h"
#include "platform/systemd/signal_watch.h"
#include "platform/systemd/unit_file.h"
#include "platform/unix_socket/peer_credentials.h"
#include "tunnel_service/service/startup_checks.h"

namespace tunnelsvc {
namespace {

constexpr int kUninstallWaitMs = 15000;
constexpr int kUninstallPollMs = 200;

// `last` replaces the comma before the final name: a, b, c with " and " gives "a, b and c". With
// null, commas are used throughout.
std::string joinNames(const std::vector<std::string>& names, const char* last) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += i + 1 == names.size() && last != nullptr ? last : ", ";
    }
    out += names[i];
  }
  return out;
}

// A tool's answer of several lines, on the one line of a message.
std::string oneLine(std::string text) {
  // The search resumes at the replaced spot, and the inserted text holds no newline, so the loop
  // ends. "a\nb" becomes "a; b".
  for (auto newline = text.find('\n'); newline != std::string::npos; newline = text.find('\n', newline))
    text.replace(newline, 1, "; ");
  return text.empty() ? std::string("no answer") : text;
}

}  // namespace

TunnelServiceHost::TunnelServiceHost(HostPlatform platform, ServiceRuntimeParts parts,
                                     HostLogging logging, IpcServerOptions ipcOptions)
    : platform_(std::move(platform)),
      parts_(std::move(parts)),
      logging_(std::move(logging)),
      ipcOptions_(std::move(ipcOptions)) {}

// After stopRuntime the orchestrator and server are already gone; this covers a failed start,
// which can leave the endpoint, the orchestrator or the server behind. The orchestrator is
// released before the mutex is taken, because its state callback leads to postEvent, which takes
// the same mutex.
TunnelServiceHost::~TunnelServiceHost() {
  endpoint_.reset();
  orchestrator_.reset();
  std::lock_guard lock(serverMutex_);
  server_.reset();
}

void TunnelServiceHost::log(const std::string& line) const {
  if (logging_.sink) {
    logging_.sink(line);
  }
}

// The lock is held for the whole post, so stopRuntime cannot take the server away in the middle of
// it. Without a server the event is dropped.
void TunnelServiceHost::postEvent(const Message& event) {
  std::lock_guard lock(serverMutex_);
  if (server_) {
    server_->postEvent(event);
  }
}

int TunnelServiceHost::createStopEvent() { return stopEvent_.create(); }

// Called from the signal handling and from the orchestrator's shutdown callback. It merely wakes
// the waiting thread, which then does the actual stopping.
void TunnelServiceHost::setStopEvent() { stopEvent_.fire(); }

bool TunnelServiceHost::stopEventSet() const { return stopEvent_.fired(); }

// ---- command-line roles ----------------------------------------------------

int TunnelServiceHost::install() {
  int err = 0;
  std::string program = platform_.programPath(&err);
  if (program.empty()) {
    platform_.print(fmt::format("GetModuleFileName failed err={}: reading /proc/self/exe failed: {}\n", err,
                                std::strerror(err)));
    return 1;
  }
  // The unit runs this program as root: a program others can change would run their code.
  if (const platform::ProgramTrust trust = platform_.checkProgram(program); !trust.refusal.empty()) {
    platform_.print(fmt::format("refusing to install {}: {}; the service runs as root, so the program must belong "
                                "to root and be writable by root only, and so must every folder above it\n",
                                program, trust.refusal));
    return 1;
  }
  // Checked before the group or a unit is touched, so a run without the rights leaves nothing half
  // done.
  if (int access = platform_.services->checkAccess(); access != 0) {
    platform_.print(fmt::format(
        "OpenSCManager failed err={} (需要管理员权限): the systemd unit folder {} is not writable: {}\n", access,
        platform_.services->unitFolder(), std::strerror(access)));
    return 1;
  }
  // Members of the group may use the service; without it only root can.
  if (platform_.ensureGroup) {
    bool created = false;
    // A failure here is a warning, not an end: the units can still be installed, and root can use
    // the service.
    if (int groupErr = platform_.ensureGroup(platform::kTrustedGroup, &created); groupErr != 0) {
      platform_.print(fmt::format("warn: create group {} failed err={}\n", platform::kTrustedGroup, groupErr));
    } else if (created) {
      platform_.print(fmt::format("created group {}; add users with: usermod -aG {} USER (then log in again)\n",
                                  platform::kTrustedGroup, platform::kTrustedGroup));
    }
  }
  const std::string socketPath = ipcOptions_.socketPath.empty() ? platform::tunnelSocketPath() : ipcOptions_.socketPath;
  // Rendered before anything is written, so an unusable path ends the install with no unit on
  // disk.
  auto socketUnit = platform::renderSocketUnit(kServiceDisplayName, socketPath, platform::kTrustedGroup);
  if (!socketUnit) {
    platform_.print(fmt::format("cannot listen at {}: the path must be absolute, without blanks\n", socketPath));
    return 1;
  }
  std::string unit = platform::renderServiceUnit(kServiceDisplayName, program);
  // Becomes true if either unit is new. With the service unit present and the socket unit missing,
  // the missing one is written and the install goes on to enable it; with both present it ends
  // below as already installed.
  bool created = false;
  // The service first, then the socket that starts it: a connect never finds
  // a socket whose service is missing.
  for (auto [name, text] : {std::pair<const char*, const std::string*>{kServiceUnit, &unit},
                            std::pair<const char*, const std::string*>{kSocketUnit, &*socketUnit}}) {
    switch (platform_.services->createUnit(name, *text, &err)) {
      case platform::CreateUnitResult::exists:
        break;
      case platform::CreateUnitResult::failed:
        platform_.print(fmt::format("CreateService failed err={}: writing the systemd unit {} failed: {}\n", err, name,
                                    std::strerror(err)));
        return 1;
      case platform::CreateUnitResult::created:
        created = true;
        break;
    }
  }
  if (!created) {
    platform_.print("service already exists\n");
    return 0;
  }
  // systemd must read the new files before it can enable or start them.
  platform_.services->reload();
  // The socket is the one unit enabled, since a connect to it starts the service. Failures from
  // here on are warnings and the result stays 0, because the units are in place.
  if (!platform_.services->enable(kSocketUnit)) {
    platform_.print(fmt::format("warn: enable {} failed: {}; the service starts only when started by hand\n",
                                kSocketUnit, oneLine(platform_.services->lastFailure())));
  } else if (!platform_.services->start(kSocketUnit)) {
    platform_.print(fmt::format("warn: start {} failed: {}; it is enabled, so systemd starts it at the next boot\n",
                                kSocketUnit, oneLine(platform_.services->lastFailure())));
  }
  platform_.print(fmt::format("installed {}\n", kServiceName));
  return 0;
}

int TunnelServiceHost::uninstall() {
  auto& services = *platform_.services;
  if (int access = services.checkAccess(); access != 0) {
    platform_.print(fmt::format("OpenSCManager failed err={}: the systemd unit folder {} is not writable: {}\n", access,
                                services.unitFolder(), std::strerror(access)));
    return 1;
  }
  // Remembered before anything is removed, because the later steps need to know it. One unit of
  // the two is enough to go on, so a partial install can be removed as well.
  const bool socketInstalled = services.unitExists(kSocketUnit);
  if (!services.unitExists(kServiceUnit) && !socketInstalled) {
    platform_.print("service not installed\n");
    return 0;
  }
  // The socket goes first, so that no connect starts the service again.
  if (socketInstalled) {
    services.disableNow(kSocketUnit);
  }
  // Three answers are possible: stopped, running, or empty for unknown. Waiting makes sense for a
  // known running service alone.
  auto stopped = services.isStopped(kServiceUnit);
  if (stopped && !*stopped) {
    services.requestStop(kServiceUnit);
    int waited = 0;
    // The state is asked before each sleep, so a service that has already stopped costs no delay.
    // With 15000 and 200 that is at most 75 sleeps and 76 questions; the time the questions take
    // is not counted.
    for (;;) {
      stopped = services.isStopped(kServiceUnit);
      if (!stopped || *stopped || waited >= kUninstallWaitMs) {
        break;
      }
      platform_.sleep(std::chrono::milliseconds(kUninstallPollMs));
      waited += kUninstallPollMs;
    }
    // An unknown state leaves the loop without this warning, as nothing shows that the service
    // still runs.
    if (stopped && !*stopped) {
      platform_.print(fmt::format(
          "warning: service did not stop within {}ms; deleting anyway (some cleanup may not have run)\n",
          kUninstallWaitMs));
    }
  }
  // A unit that is already gone counts as removed; that happens when just the socket unit was
  // installed. If this fails, the socket unit is still there, so another run starts from a state
  // it recognizes.
  if (int err = services.removeUnit(kServiceUnit); err != 0 && err != ENOENT) {
    platform_.print(fmt::format("DeleteService failed err={}: removing the systemd unit {} failed: {}\n", err,
                                kServiceUnit, std::strerror(err)));
    return 1;
  }
  if (socketInstalled) {
    if (int err = services.removeUnit(kSocketUnit); err != 0 && err != ENOENT) {
      platform_.print(fmt::format("DeleteService failed err={}: removing the systemd unit {} failed: {}\n", err,
                                  kSocketUnit, std::strerror(err)));
      return 1;
    }
  }
  // Comes after both files are gone, so that systemd forgets both units in one reload.
  services.reload();
  if (parts_.removeStaleDnsRoutingRule) {
    // Not the service log: uninstall reports to the terminal even with logging off.
    parts_.removeStaleDnsRoutingRule([print = platform_.print](const std::string& line) { print(line + "\n"); });
  }
  platform_.print(fmt::format("uninstalled {}\n", kServiceName));
  return 0;
}

// Tells whether the signal was one it acts on. Stopping itself is left to the thread that waits on
// the event.
bool TunnelServiceHost::handleConsoleSignal(int signo) {
  switch (signo) {
    case SIGINT:   // Ctrl+C
    case SIGQUIT:  // Ctrl+Break
    case SIGHUP:   // the terminal went away
    case SIGTERM:  // system shutdown
      setStopEvent();
      return true;
    default:
      return false;
  }
}

int TunnelServiceHost::runConsole() {
  // Done first, so that the lines of the start-up already follow console mode.
  if (logging_.enterConsoleMode) {
    logging_.enterConsoleMode();
  }
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals reach only the wait below.
  platform::SignalWatch signals;
  if (int err = signals.open({SIGINT, SIGQUIT, SIGHUP, SIGTERM}); err != 0) {
    platform_.print(fmt::format("signalfd failed err={}\n", err));
    return 1;
  }
  // Must exist before the runtime starts, because the orchestrator can ask for the end of the
  // service as soon as its threads run.
  if (int err = createStopEvent(); err != 0) {
    platform_.print(fmt::format("CreateEvent failed err={}: creating the stop eventfd failed: {}\n", err,
                                std::strerror(err)));
    return 1;
  }
  if (!startRuntime()) {
    reportStartFailure();
    stopEvent_.close();
    return 1;
  }
  platform_.print("running in console mode, Ctrl+C to stop\n");
  // A signal fires the stop event, and so does the orchestrator, so both kinds of stop leave the
  // wait the same way and share the clean-up below.
  platform::waitForStop(signals, stopEvent_.fd(), [this](int signo) { handleConsoleSignal(signo); });
  stopRuntime();
  stopEvent_.close();
  return 0;
}

int TunnelServiceHost::runService(const std::string& notifyAddress) {
  platform::SystemdNotifier notifier(notifyAddress);
  // systemd stops a unit with SIGTERM; SIGINT is taken as a stop too, and
  // SIGHUP is consumed so that it cannot end the process without clean-up.
  platform::SignalWatch signals;
  // The error is kept rather than returned at once, so that systemd still gets the status messages
  // below.
  int startError = signals.open({SIGTERM, SIGINT, SIGHUP});

  // The time is in microseconds: this asks for 10 seconds to start.
  notifier.send("STATUS=starting\nEXTEND_TIMEOUT_USEC=10000000");
  int exitCode = 0;
  // Evaluated from the left: when the signals could not be opened, no stop event is created.
  if (startError != 0 || createStopEvent() != 0) {
    exitCode = kServiceStartFailedExit;
  } else if (!startRuntime()) {
    reportStartFailure();
    exitCode = kServiceStartFailedExit;
  } else {
    // Sent after startRuntime has returned true, so the pipe server is already started when
    // systemd counts the service as up.
    notifier.send("READY=1\nSTATUS=running");
    platform::waitForStop(signals, stopEvent_.fd(), [&](int signo) {
      if (signo == SIGTERM || signo == SIGINT) {
        // Sent before the stop begins, to gain 15 seconds for stopRuntime. SIGHUP takes no branch
        // here, and the wait goes on.
        notifier.send("STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=15000000");
        setStopEvent();
      }
    });
    stopRuntime();
  }
  stopEvent_.close();
  notifier.send(exitCode == 0 ? std::string("STATUS=stopped")
                              : fmt::format("STATUS=stopped: start failed (exit code {})", exitCode));
  return exitCode;
}

// ---- runtime -----------------------------------------------------------------

// The endpoint comes first: a second instance must find it taken before it
// touches anything the running one owns (its DNS rule, its routes).
bool TunnelServiceHost::takeEndpoint() {
  // The same choice as in install, so the socket unit and a directly opened endpoint name the same
  // path.
  const std::string path = ipcOptions_.socketPath.empty() ? platform::tunnelSocketPath() : ipcOptions_.socketPath;
  auto endpoint = std::make_shared<platform::LocalEndpoint>();
  platform::LocalEndpoint::OpenFailure failure;
  // Started by a connect to the socket unit: serve that socket, never a second one.
  if (platform_.passedSocket) {
    platform::PassedSocket passed = platform_.passedSocket();
    // A passed socket that turns out unusable is a failure, not a reason to open another one; just
    // the case where none was passed goes on to open the path.
    if (passed.passed) {
      if (passed.fd < 0) {
        startFailure_ = "the socket passed by the service manager cannot be used: " + passed.problem;
        return false;
      }
      if (!endpoint->adopt(passed.fd, &failure)) {
        startFailure_ = fmt::format("the socket passed by the service manager cannot be used: {}: {}", failure.step,
                                    std::strerror(failure.err));
        return false;
      }
      log("serving the socket passed by the service manager " + endpoint->path());
      endpoint_ = std::move(endpoint);
      return true;
    }
  }
  if (!endpoint->open(path, &failure)) {
    // An address in use is told apart because it points to a second instance rather than to a
    // problem with the path.
    if (failure.err == EADDRINUSE) {
      startFailure_ = fmt::format("another tunnelsvc is already running on {}", path);
    } else {
      startFailure_ = fmt::format("cannot open the socket {}: {} failed: {}", path, failure.step,
                                  std::strerror(failure.err));
    }
    return false;
  }
  endpoint_ = std::move(endpoint);
  return true;
}

void TunnelServiceHost::reportStartFailure() {
  const std::string reason = startFailure_.empty() ? std::string("unknown reason") : startFailure_;
  if (platform_.printError) {
    platform_.printError(fmt::format("tunnelsvc: start failed: {}\n", reason));
  }
}

// The order matters: the endpoint claims the single instance, the clean-up runs with full
// privileges, and the orchestrator exists before the server whose handler uses it. A false return
// leaves what was built so far in the members, with the reason in startFailure_.
bool TunnelServiceHost::startRuntime() {
  startFailure_.clear();
  if (!takeEndpoint()) {
    log("failed to start: " + startFailure_);
    return false;
  }
  const LogSink startupSink = [this](const std::string& line) { startupLog(line); };
  checkDnsClientService();
  checkNetKvmDriver();
  if (parts_.chooseDnsBackend) {
    parts_.chooseDnsBackend(startupSink);
  }
  if (parts_.removeStaleDnsRoutingRule) {
    parts_.removeStaleDnsRoutingRule(startupSink);
  }
  if (parts_.removeLeftoverNetworkState) {
    parts_.removeLeftoverNetworkState(startupSink);
  }
  // After the clean-up, which may need more rights, and before the orchestrator starts: on Linux,
  // capabilities belong to a thread, and threads created later inherit the reduced set.
  dropPrivileges();

  StateChangedCallback onState;
  if (parts_.makeStatePublisher) {
    onState = parts_.makeStatePublisher([this](const Message& event) { postEvent(event); }, logging_.sink);
  }
  // An old orchestrator is gone before the new one is built; assignment alone would let the two
  // overlap.
  orchestrator_.reset();
  orchestrator_ = parts_.makeOrchestrator(logging_.sink, onState);
  // Set before start, so that an early request is not lost. The callback just fires the event,
  // because shutdown joins the orchestrator's threads and so must not run on one of them.
  orchestrator_->setShutdownCallback([this] { setStopEvent(); });
  if (!orchestrator_->start()) {
    log("failed to start orchestrator");
    startFailure_ = "the orchestrator's threads could not start";
    return false;
  }

  IpcServerOptions options = ipcOptions_;
  // The socket claimed at the start passes to the server, and endpoint_ is empty from here on.
  options.endpoint = std::move(endpoint_);
  auto server = std::make_unique<IpcServer>(parts_.makeRequestHandler(*orchestrator_, logging_.sink),
                                            logging_.sink, std::move(options));
  // A client that goes away takes its tunnel with it: the orchestrator is asked to stop with this
  // reason.
  server->setClientGoneCallback([this] {
    if (orchestrator_) {
      orchestrator_->requestStop("clientGone");
    }
  });
  if (logging_.setClientUid) {
    // The setter is copied into the callback. No peer means that no client is connected, and the
    // stored user id is cleared.
    server->setClientChangedCallback([set = logging_.setClientUid](const platform::PeerCredentials* peer) {
      set(peer != nullptr ? std::optional<uid_t>(peer->uid) : std::nullopt);
    });
  }
  // Kept because ownership moves to server_ before the start. The server is stored first, so that
  // events of its first client find it, and started outside the lock, so that a state change on
  // another thread need not wait for the start.
  IpcServer* started = server.get();
  {
    std::lock_guard lock(serverMutex_);
    server_ = std::move(server);
  }
  if (!started->start()) {
    log("failed to start IPC server");
    startFailure_ = "the pipe server could not start";
    return false;
  }
  log("runtime started");
  return true;
}

void TunnelServiceHost::stopRuntime() {
  std::unique_ptr<IpcServer> server;
  {
    // Detached first: a publish either finished its post or finds no server.
    std::lock_guard lock(serverMutex_);
    server = std::move(server_);
  }
  // Stopped outside the lock and before the orchestrator, because its handler and its client-gone
  // callback use the orchestrator. State changes during the shutdown below find no server and are
  // not sent, though they are still logged if the publisher does so.
  if (server) {
    server->stop();
    server.reset();
  }
  if (orchestrator_) {
    orchestrator_->shutdown();
    orchestrator_.reset();
  }
  log("runtime stopped");
}

// ---- start-up checks -----------------------------------------------------------

void TunnelServiceHost::startupLog(const std::string& line) const {
  // Start-up lines prefer their own sink and fall back to the normal one when it is not set.
  if (logging_.startupSink) {
    logging_.startupSink(line);
  } else {
    log(line);
  }
}

void TunnelServiceHost::checkDnsClientService() {
  auto state = platform_.services->unitFileState(kDnsClientUnit);
  // No state can simply mean that the unit is absent, which is passed over in silence; a warning
  // follows when the manager names a failure. Neither case stops the start.
  if (!state) {
    if (const std::string why = platform_.services->lastFailure(); !why.empty()) {
      startupLog(fmt::format("warning: the unit file state of {} is unknown: {}", kDnsClientUnit, why));
    }
    return;
  }
  if (isDnsClientDisabled(*state)) {
    startupLog(kDnsClientDisabledWarning);
  }
}

void TunnelServiceHost::checkNetKvmDriver() {
  for (const auto& driver : platform_.listDrivers()) {
    if (driver.driver != kVirtioNetDriver) {
      continue;
    }
    // A version that cannot be read gives no warning: "6.1.0-generic" fails at its third part.
    // "100.85.104.20799" is the last one that warns, and "100.85.104.20800" does not.
    auto version = parseDriverVersion(driver.version);
    if (version && isOutdatedVirtioVersion(*version)) {
      startupLog(kVirtioOutdatedWarning);
    }
    return;  // only the first one is looked at
  }
}

void TunnelServiceHost::dropPrivileges() {
  std::vector<int> keep = runtimeCapabilities();
  platform::CapabilityRestriction result = platform_.restrictCapabilities(keep);
  // A failure is logged and the start goes on with the privileges as they are.
  if (result.err != 0) {
    log(fmt::format("privileges: {} failed err={}", result.failedCall, result.err));
    return;
  }
  if (result.removed.empty()) {
    log("privileges: nothing to drop");
    return;
  }
  std::vector<std::string> keptNames;
  // These names come from the list that was asked for, while the removed ones below come from the
  // result.
  for (int cap : keep) {
    keptNames.push_back(platform::capabilityName(cap));
  }
  log(fmt::format("privileges: dropped {} privilege(s), kept {}", result.removed.size(),
                  joinNames(keptNames, " and ")));
  log("privileges: removed = " + joinNames(result.removed, nullptr));
}

}  // namespace tunnelsvc
