#pragma once
// A user's connect from the button to a real tunnel, all on this machine: the
// shell's registrations over a test manager on 127.0.0.1, the tunnel plug-in
// starting `tunnelsvc --console` itself, a fake "traffic_obfuscation", and a
// WireGuard peer (wireguard-go) or the SSH test service node in a namespace of
// their own. The application runs on real time in the client namespace (the
// calling thread and every thread started after it, gRPC's among them), so its
// probes and the test's pings take the tunnel. One rig per process.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "app/kit/subscription.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "app/shared/modules/connection/network_list/network_list_service.h"
#include "tests/platform/resolved/fake_resolve1_bus.h"
#include "tests/support/connection/feedback_toast_recorder.h"
#include "tests/support/netns.h"
#include "tests/support/probe/udp_echo_node.h"
#include "tests/support/test_manager/test_manager.h"
#include "tests/tunnel_service/engines/ssh/service_node_process.h"
#include "tests/tunnel_service/engines/wireguard/wireguard_peer_fixture.h"
#include "tests/tunnel_service/service/service_process.h"
#include "ui_engine/channels/binary_messenger.h"

namespace uiengine {
class PluginRegistry;
}
namespace testsupport {
class FakePlugin;
}
namespace connection {
class VpnConnectionController;
}

namespace testsupport::e2e {

using SteadyTime = std::chrono::steady_clock::time_point;

// Starts `tunnelsvc --console` for the plug-in, its console kept in a file, and
// keeps every program it started so a test can see how each one ended.
class ConsoleServiceStarter;

// Carries the messages between the application's side and the runner's side and
// notes the time of each: method calls one way, their answers and events the other.
class ChannelTap {
 public:
  struct Entry {
    SteadyTime at;
    std::string channel;
    std::string what;  // "call <method>", "answer <method>", "event <text>"
    // A call's text arguments ("state=disconnected"); an answer's "ok", "error <code>"
    // or "not implemented".
    std::string detail;
  };
  ChannelTap(uiengine::BinaryMessenger& application, uiengine::BinaryMessenger& runner,
             const std::vector<std::string>& channels);
  std::vector<Entry> entries() const { return entries_; }
  void clear() { entries_.clear(); }
  // The details of the entries with `what`, in order.
  std::vector<std::string> details(const std::string& what) const;
  // The first entry at or after `from` whose `what` is `what`.
  std::optional<SteadyTime> first(const std::string& what, SteadyTime from) const;

 private:
  uiengine::BinaryMessenger appFacing_;
  uiengine::BinaryMessenger runnerFacing_;
  std::vector<Entry> entries_;
};

class ConnectRig {
 public:
  enum class Provider { wireGuard, ssh };
  explicit ConnectRig(Provider provider);
  ~ConnectRig();
  ConnectRig(const ConnectRig&) = delete;
  ConnectRig& operator=(const ConnectRig&) = delete;

  // Empty when everything is up; else what is not.
  const std::string& setupError() const { return setupError_; }

  // The connection controller's userConnect/userDisconnect, as the button calls
  // them; each returns once its task ended (nothing when it did not in `limit`).
  std::optional<bool> userConnect(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::optional<bool> userDisconnect(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits until the connect cooldown is over (so that the next userConnect counts).
  bool waitForCooldown();

  // Runs the Qt loop until `done` holds; false after `limit` of real time.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

  connection::VpnDisplayState display() const;
  // Every display state shown so far, in order, with its time.
  struct Shown {
    SteadyTime at;
    connection::VpnDisplayState state;
  };
  std::vector<Shown> displayHistory() const { return shown_; }
  static std::string name(connection::VpnDisplayState state);
  std::string displayTrail() const;

  // The namespace the application and tunnelsvc run in, and the far end's.
  TestNetns& client();
  TestNetns& far();
  // The tunnel's far address (the node's service address).
  std::string serviceAddress() const;
  bool pings() const;
  // The link the client namespace routes the service address over.
  std::string routeToService() const;
  static constexpr const char* kTunnelLink = "orbelan_client";

  // Addresses and routes of the client namespace, and what the resolver holds.
  std::string networkDump() const;
  // The resolver holds nothing for any link tunnelsvc touched, its last call a revert.
  std::string resolverLeftovers();
  std::vector<std::string> resolverCalls() { return resolver_.calls(); }

  // The tunnelsvc programs started so far (pid, exit code once ended) and their console.
  pid_t servicePid() const;
  std::optional<int> waitServiceExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string serviceConsole() const;
  int serviceStarts() const;
  std::vector<SteadyTime> serviceStartTimes() const;
  // Per start: when the service listened, and when the plug-in's connection to it was made.
  struct ServiceSocketMarks {
    std::optional<SteadyTime> listening, reached;
  };
  std::vector<ServiceSocketMarks> serviceSocketMarks() const;

  // The manager's side: each ClientConnectTunnel request, and the times of its
  // Ping answers and CONNECT frames.
  std::vector<std::string> wgKeysRequested() const;
  std::vector<std::string> sshKeysRequested() const;
  std::vector<SteadyTime> pingTimes() const;
  std::vector<SteadyTime> connectSentTimes() const;
  std::vector<SteadyTime> streamArrivalTimes() const;
  testmanager::TestManager& manager() { return *manager_; }
  // The live control stream the manager holds open now, if any.
  std::shared_ptr<testmanager::OpenStream> liveStream();
  // While held, a new control stream reaches the manager but waits there,
  // unanswered, until released (or 30 s passed).
  void holdStreams();
  void releaseStreams();

  // Application log lines with the time each was written.
  struct LogLine {
    SteadyTime at;
    std::string text;
  };
  std::vector<LogLine> appLog() const { return appLog_; }
  // Toasts shown so far, as "<message>/<identifier>".
  std::vector<std::string> toasts() const;
  std::optional<SteadyTime> firstLogLine(const std::string& part, SteadyTime from) const;
  std::string appLogText() const;
  ChannelTap& tap() { return *tap_; }

  // Everything a failure message needs: the display trail, the app log's tail,
  // the service console.
  std::string diagnostics() const;

 private:
  void setUp();
  void setUpWireGuard();
  void setUpSsh();
  void setUpApplication();
  connection::NetworkInfo network() const;
  void onConnectTunnel(const testmanager::RecordedCall& call, testmanager::Reply* reply);
  // A stats frame on every open control stream now and then, as the manager
  // sends them, so that the client's idle watchdog stays quiet.
  void keepStreamsAlive();

  Provider provider_;
  std::string setupError_;
  QTemporaryDir dir_;
  std::unique_ptr<tunnelsvc::testing::WireGuardPeerFixture> wireGuard_;
  std::unique_ptr<TestNetns> sshClient_, sshNode_;
  std::unique_ptr<UdpEchoNode> echo_;
  PrivateBus bus_;
  FakeResolve1 resolver_{bus_.address()};
  std::unique_ptr<ScopedNetnsEntry> inside_;
  bool sysMounted_ = false;
  SteadyTime lastKeepAlive_{};
  std::unique_ptr<testmanager::TestManager> manager_;

  mutable std::mutex managerMutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::vector<std::string> wgKeys_, sshKeys_;
  std::vector<SteadyTime> pings_, connectsSent_, streamsArrived_;
  std::unique_ptr<ServiceNodeProcess> serviceNode_;
  std::string sshNodeKey_;  // the client key serviceNode_ accepts

  std::shared_ptr<ConsoleServiceStarter> starter_;
  // The process's one pair of sides (its one tunnel channel keeps the
  // application's side until the process ends), and the tap between them.
  uiengine::BinaryMessenger* runnerSide_ = nullptr;
  uiengine::BinaryMessenger* appSide_ = nullptr;
  ChannelTap* tap_ = nullptr;
  std::unique_ptr<uiengine::PluginRegistry> registry_;
  std::unique_ptr<FakePlugin> obfuscation_;
  std::shared_ptr<connection::VpnConnectionController> controller_;
  kit::Subscription displaySub_;
  kit::Subscription logSub_;
  std::vector<Shown> shown_;
  std::vector<LogLine> appLog_;
  FeedbackToastRecorder toasts_;
};

}  // namespace testsupport::e2e
