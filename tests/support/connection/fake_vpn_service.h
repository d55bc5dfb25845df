// A VPN service over the real state machine, for tests of everything that drives
// a connection: records start, stop, switchNode and pushProbeInfo and answers
// each as scripted (a value, an exception, or held until the test releases it).
// start and stop first do what the platform service does to the state machine:
// start sets intent userConnect (user intent) and begins the attempt; stop sets
// the user-stop intent and display and cancels the attempt at once, and a stop
// that completes ends with onDisconnectComplete.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/connection/control/vpn_service_session_ready_mixin.h"

namespace testsupport {

class FakeVpnService : public connection::VpnServiceSessionReadyMixin {
 public:
  enum class Answer { value, exception, held };

  struct SwitchCall {
    bool autoSelect = false;
    std::string networkId;
    std::string nodeId;
    std::optional<std::string> userGroup;
  };
  struct ProbeInfoPush {
    uiengine::ValueList payload;
    std::string networkId;
  };

  explicit FakeVpnService(connection::VpnStateMachineDeps deps = {});

  kit::Task<bool> start(connection::VpnStartOptions options = {}) override;
  kit::Task<void> stop(connection::VpnStopOptions options = {}) override;
  kit::Task<connection::NodeSwitchResult> switchNode(bool autoSelect, std::string networkId, std::string nodeId,
                                                     std::optional<std::string> userGroup) override;
  kit::Task<void> pushProbeInfo(uiengine::ValueList payload, std::string networkId) override;
  bool isInitialReadinessRebuildPending() const override { return readinessRebuildPending; }
  bool hasConnectionUnhealthyState() const override { return unhealthyState; }
  kit::Task<bool> prepareUnhealthyPortReport() override {
    ++portReportPrepares;
    co_return prepareAnswer;
  }
  kit::Task<void> handleUnhealthyPortReported() override {
    ++portReportsHandedOver;
    co_return;
  }
  void cancelUnhealthyPortReport(bool resumePendingConfig) override {
    portReportCancels.push_back(resumePendingConfig);
  }
  double tunnelRxBytes() const override { return rxBytes; }
  // Recorded, then handed to the state machine.
  void onGrpcStreamReconnecting(const std::string& error) override {
    streamOutages.push_back(error);
    VpnServiceSessionReadyMixin::onGrpcStreamReconnecting(error);
  }
  void onGrpcStreamRecovered() override {
    ++streamRecoveries;
    VpnServiceSessionReadyMixin::onGrpcStreamRecovered();
  }

  // Releases the oldest held call; false when none is held.
  bool releaseStart(bool result);
  bool failStart(const std::string& message = "start failed");
  bool releaseStop();
  bool failStop(const std::string& message = "stop failed");
  bool releaseSwitch(connection::NodeSwitchResult result);
  // Fails every call still held, so no suspended call outlives the test.
  void endHeldCalls();

  // Scripts, for every later call.
  Answer startAnswer = Answer::value;
  bool startResult = true;
  Answer stopAnswer = Answer::value;
  Answer switchAnswer = Answer::value;
  connection::NodeSwitchResult switchResult{true, {}};
  bool readinessRebuildPending = false;
  // Port-health hooks: scripted answers and what the reporter asked.
  bool unhealthyState = false;
  bool prepareAnswer = true;
  double rxBytes = 0;
  int portReportPrepares = 0;
  int portReportsHandedOver = 0;
  std::vector<bool> portReportCancels;  // resumePendingConfig of each cancel

  std::vector<connection::VpnStartOptions> starts;
  std::vector<connection::VpnStopOptions> stops;
  std::vector<SwitchCall> switches;
  std::vector<ProbeInfoPush> probeInfoPushes;
  std::vector<std::string> streamOutages;  // the error text of each outage
  int streamRecoveries = 0;
  std::size_t heldStarts() const { return heldStarts_.size(); }
  std::size_t heldStops() const { return heldStops_.size(); }

  // Lets a test reach the state machine's protected parts.
  using VpnServiceSessionReadyMixin::setDisplayDirectly;
  using VpnServiceSessionReadyMixin::setRetrying;

 private:
  std::vector<kit::Completer<bool>> heldStarts_;
  std::vector<kit::Completer<void>> heldStops_;
  std::vector<kit::Completer<connection::NodeSwitchResult>> heldSwitches_;
};

}  // namespace testsupport
