/*
 * Opens the stage stream once the plug-in's initialise call has ended, well or badly, and turns
 * each stage that passes the filters into one lifecycle report. The shared alive_ flag lets the
 * coroutine and the stream listener notice that the monitor has been destroyed.
 */
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"

namespace connection {

namespace {
constexpr char kTag[] = "VPNStageMonitor";
}

BaseVpnStageMonitor::BaseVpnStageMonitor(ConnectionLog log, yarv::TunnelPluginChannel* plugin)
    : log_(std::move(log)), plugin_(plugin) {}

BaseVpnStageMonitor::~BaseVpnStageMonitor() {
  *alive_ = false;
  subscription_.cancel();
}

kit::Task<void> BaseVpnStageMonitor::startMonitoring() {
  // A copy in the coroutine frame, because alive_ itself can't be read once the monitor is gone.
  auto alive = alive_;
  log_.info("启动 VPN 状态监听", kTag);
  if (!facade_) facade_.emplace(plugin_ != nullptr ? *plugin_ : yarv::TunnelPlugin::instance());
  try {
    auto initializing = facade_->initialize(serviceName());
    co_await initializing;  // a refusal is no reason not to watch
  } catch (...) {
  }
  if (!*alive) co_return;
  // The old stream goes before the new one opens, so a stage isn't handled by two listeners.
  subscription_.cancel();
  subscription_ = facade_->vpnStageStream([this, alive](const yarv::VpnStage& stage) {
    if (*alive) handleStageChanged(stage);
  });
}

kit::Task<void> BaseVpnStageMonitor::handleStageChanged(yarv::VpnStage stage) {
  const std::string code(yarv::vpnStageCode(stage));
  // A dropped code leaves lastStageCode_ alone, so the same code before and after an ignored one
  // is reported once.
  if (isIgnoredStageCode(code) || code == lastStageCode_) co_return;
  log_.info("stage changed stage=" + code, kTag);
  // Code and lifecycle are stored before the hooks run, so a hook that reads them sees the new
  // values.
  lastStageCode_ = code;
  lifecycle_ = mapLifeCycleFromStatusCode(code);
  log_.info("lifecycle changed value=" + vpnTunnelStateText(lifecycle_), kTag);
  sendLifeCycle(lifecycle_);
  afterHandlingStageChange();
}

}  // namespace connection
