// The macOS stage watcher on virtual time: the real connection state machine
// (a recording fake service), the tunnel plug-in channel over the fake
// "wgcontrol" plug-in, scripted native answers and recorded hooks.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/yarv/vpn_macos/macos_vpn_stage_monitor.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace macostest {

// Surrounds the real stage monitor with scripted answers and recorders, so a test can send it a
// stage and read what it did. StageHarness::stage runs the handler to its end and then drains the
// loop, so follow-up work that is ready has also run. Along the way the monitor asks
// ScriptedNative, hands stages to RecordingVpn and calls hooks that write to the harness's own
// fields. Those hooks capture the harness, so the monitor is destroyed before the fields go.
struct ScriptedNative final : yarv::MacOSNativeQueries {
  std::optional<yarv::MacOSStartError> startError;
  // Answered read by read; the last one repeats.
  std::vector<std::optional<yarv::MacOSStopReason>> stopReasons{std::nullopt};
  std::optional<int> disconnectCode;
  std::optional<std::map<std::string, std::string>> configMap;
  bool diskImage = false;
  bool endResult = true;
  std::string version = "Version 14.5 (Build 23F79)";
  int stopReasonReads = 0;
  int sessionEnds = 0;

  std::optional<yarv::MacOSStartError> lastStartError() override { return startError; }
  std::optional<yarv::MacOSStopReason> lastStopReason() override {
    // Caps the index at the last entry: with two answers, three reads take entries 0, 1 and 1. The
    // list must not be empty, or size() - 1 would wrap around and the read would run past the end.
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(stopReasonReads), stopReasons.size() - 1);
    ++stopReasonReads;
    return stopReasons[index];
  }
  std::optional<int> persistedDisconnectCode() override { return disconnectCode; }
  bool endLogicalSession() override {
    // Counted before answering, so an attempt scripted to fail is counted too.
    ++sessionEnds;
    return endResult;
  }
  std::optional<std::map<std::string, std::string>> nativeConfigMap() override { return configMap; }
  bool isDiskImageBuild() override { return diskImage; }
  std::string systemVersionText() override { return version; }
};

// Records the stages handed over and the restarts; a restart only records.
class RecordingVpn final : public testsupport::FakeVpnService {
 public:
  RecordingVpn(connection::VpnStateMachineDeps deps, testsupport::VirtualLoop& loop)
      : FakeVpnService(std::move(deps)), loop_(loop) {}

  kit::Task<bool> start(connection::VpnStartOptions options = {}) override {
    starts.push_back(options);
    // Pushed together with the options, so the same index in both lists describes one start, and
    // the virtual time shows how long the pause before it was.
    startTimes.push_back(loop_.now());
    co_return false;
  }
  void onVpnStageChanged(connection::VpnTunnelState state) override {
    // Recorded before the base class reacts, so the list keeps the order of handover even if that
    // reaction leads to another stage.
    forwarded.push_back(state);
    FakeVpnService::onVpnStageChanged(state);
  }

  std::vector<connection::VpnTunnelState> forwarded;
  std::vector<kit::MonoTime> startTimes;

 private:
  testsupport::VirtualLoop& loop_;
};

struct StageHarness {
  StageHarness() {
    connection::VpnStateMachineDeps machine;
    machine.controller = rig.controller;
    machine.network = rig.virtualNetwork;
    machine.traffic = &rig.traffic;
    machine.plugin = &rig.plugin;
    machine.log = rig.log;
    // Created before the monitor's dependencies are filled in, because the monitor drives this
    // same service.
    vpn = std::make_shared<RecordingVpn>(std::move(machine), loop);

    yarv::MacOSStageMonitorDeps deps;
    deps.log = rig.log;
    deps.plugin = &rig.plugin;
    deps.service = vpn;
    deps.native = native;
    deps.network = rig.virtualNetwork;
    deps.traffic = &rig.traffic;
    deps.restoreManagerEndpoint = [this](const std::string& host, int64_t port, std::optional<bool> tls) {
      // Joins the call into one comparable text: host "node", port 443 and no TLS value give
      // "node:443/unknown".
      endpoints.push_back(host + ":" + std::to_string(port) + (tls ? (*tls ? "/tls" : "/plain") : "/unknown"));
    };
    // Reads the field when called, so a test can set it after the harness is built.
    deps.forbidsFallbackRestore = [this] { return forbidFallback; };
    deps.applyConfiguration = [this](const connection::ConnectionStream& stream) { applied.push_back(stream); };
    deps.removeGrpcStreamListener = [this]() -> kit::Task<void> {
      ++listenerRemovals;
      co_return;
    };
    deps.showDisconnectNotice = [this](int code) { notices.push_back(code); };
    deps.showExtensionGuide = [this] { ++guides; };
    monitor = std::make_unique<yarv::MacOSVpnStageMonitor>(std::move(deps));
  }

  ~StageHarness() {
    // Destroys the monitor while the loop, the rig and the recorders still exist; the drain then
    // lets tasks it left behind finish before they go.
    monitor.reset();
    loop.drain();
  }

  void stage(const std::string& code) {
    loop.run(monitor->handleStageChanged(yarv::vpnStageFromCode(code)));
    loop.drain();
  }

  // The first line holding `part`, or "".
  std::string lineWith(const std::string& part) const {
    for (const auto& line : rig.lines)
      if (line.find(part) != std::string::npos) return line;
    return {};
  }

  // Declared before the service, which keeps a reference to it: members are destroyed in reverse
  // order, so the loop outlives the harness's own hold on the service.
  testsupport::VirtualLoop loop;
  testsupport::VpnRig rig;
  std::shared_ptr<ScriptedNative> native = std::make_shared<ScriptedNative>();
  std::shared_ptr<RecordingVpn> vpn;
  std::unique_ptr<yarv::MacOSVpnStageMonitor> monitor;
  bool forbidFallback = false;
  std::vector<std::string> endpoints;
  std::vector<connection::ConnectionStream> applied;
  int listenerRemovals = 0;
  std::vector<int> notices;
  int guides = 0;
};

}  // namespace macostest
