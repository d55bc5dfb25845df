#pragma once
// The tunnel plug-in as the runner registers it, with the application's side of
// its channels in the same process: calls go through the channel layer and
// their answers are awaited on the Qt loop. The plug-in's clock is virtual but
// follows real time while the rig waits, so a test can also jump it ahead.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/virtual_clock.h"
#include "plugins/tunnel/service_starter.h"
#include "plugins/tunnel/tunnel_plugin.h"
#include "ui_engine/channels/event_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace testsupport {

// Counts the starts of the service program it wraps.
class CountingStarter final : public tunnelplugin::ServiceStarter {
 public:
  CountingStarter(std::vector<std::string> argv, std::string record) : program_(std::move(argv), std::move(record)) {}
  std::string start() override {
    ++starts;
    return program_.start();
  }
  // The pid of the last program started, 0 when none was.
  pid_t lastPid() {
    auto tracked = program_.tracker().tracked();
    return tracked.empty() ? 0 : tracked.back().pid;
  }
  // Stops (by pid) whatever it started that still runs.
  void stopAll() { program_.tracker().stopAll(std::chrono::seconds(10)); }
  int starts = 0;

 private:
  tunnelplugin::ProgramServiceStarter program_;
};

class PluginRig {
 public:
  explicit PluginRig(tunnelplugin::TunnelPluginOptions options);
  ~PluginRig();

  // Calls `method` on "wgcontrol" (or `channel`) and waits for its answer.
  uiengine::MethodResult call(const std::string& method, uiengine::Value arguments = uiengine::Value(),
                              std::chrono::milliseconds limit = std::chrono::seconds(30),
                              const std::string& channel = "");
  // Starts a call whose answer the test waits for later with waitFor.
  std::shared_ptr<std::optional<uiengine::MethodResult>> start(const std::string& method, uiengine::Value arguments);

  // Runs the loop, the virtual clock keeping pace with real time, until
  // `done` holds or `limit` of real time passed; returns `done()`.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
  kit::VirtualClock& clock() { return clock_; }
  // The application's end of the channels, for the application's own callers.
  uiengine::BinaryMessenger& appSide() { return appSide_; }

  const std::vector<std::string>& stages() const { return stages_; }
  const std::vector<uiengine::Value>& streamEvents() const { return streamEvents_; }

 private:
  kit::VirtualClock clock_;
  uiengine::BinaryMessenger runnerSide_;
  uiengine::BinaryMessenger appSide_;
  std::unique_ptr<uiengine::PluginRegistry> registry_;
  uiengine::EventSubscription stageSubscription_;
  uiengine::EventSubscription streamSubscription_;
  std::vector<std::string> stages_;
  std::vector<uiengine::Value> streamEvents_;
};

// The application's "wgApplyConfig" arguments for the WireGuard peer fixture.
uiengine::Value wireGuardApplyArguments(const std::vector<std::uint8_t>& privateKey, const std::string& peerPublicKey,
                                        std::int64_t generation);

}  // namespace testsupport
