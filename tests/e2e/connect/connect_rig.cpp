/*
 * Runs the application's connection code against a real tunnel service inside network namespaces,
 * with a scripted manager and a fake resolver around it. setUp builds the surroundings first, then
 * setUpApplication joins the application to the tunnel plug-in through a tap that records what
 * passes. A ClientConnectTunnel call lands in onConnectTunnel on a manager thread, which readies
 * the far end and answers with a CONNECT message; managerMutex_ guards what those threads share
 * with the rig's thread. The application's own work moves on while the rig's thread processes Qt
 * events, as waitFor does. Times taken along the way are read back through the accessors.
 */
#include "tests/e2e/connect/connect_rig.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QCoro/QCoroTask>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/kit/future.h"
#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/grpc_stream/control_stream_action.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "plugins/tunnel/tunnel_plugin.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "ui_engine/channels/method_channel.h"
#include "ui_engine/channels/plugin_registry.h"
#include "ui_engine/codec/method_codec.h"

namespace testsupport::e2e {

using namespace std::chrono_literals;
using connection::VpnDisplayState;
using testmanager::Reply;
using testmanager::StreamStep;
using yarv::ControlStreamMessage;
namespace pb = manager::v25::client;

namespace {

// These two ids tie together the manager's lists, the application's selection and the CONNECT
// message, so a change has to reach all of them through the constants.
constexpr const char* kNetworkId = "net-1";
constexpr const char* kNodeId = "node-1";
// WireGuard: the peer fixture's addresses. SSH: a client and a node namespace.
constexpr const char* kWgEndpoint = "10.99.0.2";
constexpr const char* kWgService = "10.100.0.1";
constexpr const char* kSshNode = "10.99.0.1";
constexpr const char* kSshClient = "10.99.0.2";
constexpr const char* kSshService = "10.77.0.1";

SteadyTime now() { return std::chrono::steady_clock::now(); }

// A mount namespace of the program's own, so that the sysfs mounted for the
// client namespace stays in this program. Made before main, while the program
// has one thread.
const bool kOwnMountNamespace = [] {
  // unshare moves just the calling thread and those it starts later, hence the need to run before
  // other threads exist. Without root the constant is false and setUp stops with an error.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  // A new mount namespace still shares mount events with the old one where the root is mounted
  // shared; making the whole tree private keeps later mounts from spreading back.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// Answers each lookup with an empty list, so nothing here goes out to a name server.
class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Lets plain code poll for the end of a coroutine. The result is shared, so a task that ends after
// its waiter gave up still writes to live memory. An exception becomes T{}, which ends the wait
// too: a bool task that throws reads as false.
template <typename T>
kit::Task<void> keepResult(kit::Task<T> task, std::shared_ptr<std::optional<T>> into) {
  try {
    *into = co_await task;
  } catch (...) {
    *into = T{};
  }
}

std::string readFile(const std::string& path) {
  // A file that is missing or cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "key=value" for each text argument of a call, in order.
std::string textArguments(const uiengine::Value& arguments) {
  // Entries whose key or value is not text are skipped: {"a": "x", "n": 3, "b": "y"} gives "a=x
  // b=y". Arguments that are not a map give an empty string.
  std::string out;
  if (const auto* map = arguments.map())
    for (const auto& entry : *map)
      if (entry.key.string() != nullptr && entry.value.string() != nullptr)
        out += (out.empty() ? "" : " ") + *entry.key.string() + "=" + *entry.value.string();
  return out;
}

// Reduces an answer to its kind, keeping the code of an error but not its message; a success is
// "ok" whatever value it carries.
std::string outcome(const QByteArray& answer) {
  auto envelope = uiengine::decodeEnvelope(answer);
  if (!envelope) return "undecodable";
  if (std::holds_alternative<uiengine::Value>(envelope.value())) return "ok";
  if (const auto* failure = std::get_if<uiengine::PlatformError>(&envelope.value())) return "error " + failure->code;
  return "not implemented";
}

// The two messenger ends and the tap between them. The tap holds links to both messengers, so the
// three have to live equally long.
struct Sides {
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  ChannelTap* tap = nullptr;
};

Sides& sides() {
  // Made on first use and never deleted, so one set of messengers and one tap serve each rig of
  // the process in turn. That is why setUpApplication clears the tap's entries.
  static Sides* made = [] {
    auto* s = new Sides;
    s->tap = new ChannelTap(s->application, s->runner,
                            {yarv::wgcontrolChannelName(), yarv::tunnelLogChannelName(), yarv::wgstageChannelName(),
                             yarv::grpcStreamChannelName(), "traffic_obfuscation"});
    return s;
  }();
  return *made;
}

}  // namespace

// ---- the service starter

class ConsoleServiceStarter final : public tunnelplugin::ServiceStarter {
 public:
  ConsoleServiceStarter(std::string console, std::map<std::string, std::string> env)
      : console_(std::move(console)), env_(std::move(env)) {}

  // An empty string means the service started; other text is the reason it did not. A failed start
  // leaves the previous service's entry and its watcher as they were.
  std::string start() override {
    // The shell receives TUNNELSVC_PATH as $0 and --console as "$@", and exec replaces the shell,
    // so the pid kept here is the service's own and signals reach it directly. The output is
    // appended, so a second start adds to the console file instead of emptying it.
    auto process = std::make_unique<ServiceProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >>'" + console_ + "' 2>&1", TUNNELSVC_PATH, "--console"},
        env_);
    if (!process->started()) return "the console service did not start";
    // Joins the previous watcher before the lock is taken: the watcher takes mutex_ on each pass,
    // so joining under the lock could wait forever. It also leaves watcher_ free for the thread
    // that watch() assigns.
    endWatch();
    std::lock_guard lock(mutex_);
    started_.push_back({std::move(process), std::nullopt, now()});
    watch();
    return {};
  }

  // A std::thread destroyed while joinable ends the program, and the watcher uses this object's
  // members, so it is joined before they go.
  ~ConsoleServiceStarter() override { endWatch(); }

  // When the last service started listened, and when the plug-in's connection
  // to it was made: the socket table of this namespace, read every 100 us
  // (connecting to the socket would take the place of the plug-in).
  struct SocketMarks {
    std::optional<SteadyTime> listening, reached;
  };
  // Hands out a copy, since the watcher may still be filling in the last entry.
  std::vector<SocketMarks> socketMarks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }

  std::vector<SteadyTime> startTimes() const {
    std::lock_guard lock(mutex_);
    std::vector<SteadyTime> out;
    for (const auto& s : started_) out.push_back(s.at);
    return out;
  }

  // 0 means that no service is on record, either before the first start or after stopAll.
  pid_t lastPid() const {
    std::lock_guard lock(mutex_);
    return started_.empty() ? 0 : started_.back().process->pid();
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return int(started_.size());
  }
  std::optional<int> waitLastExit(std::chrono::milliseconds limit) {
    // The lock is held for the whole wait, so the watcher and the other accessors pause until the
    // service exits or the limit passes.
    std::lock_guard lock(mutex_);
    if (started_.empty()) return std::nullopt;
    return waitExit(started_.back(), limit);
  }
  // Whatever still runs goes: a stop signal first, then a kill (the destructor).
  void stopAll() {
    std::lock_guard lock(mutex_);
    for (auto& s : started_) {
      // A service already reaped gets no signal, as its pid may by now belong to another process.
      if (s.exit) continue;
      s.process->sendSignal(SIGTERM);
      waitExit(s, 10s);
    }
    // Empties the record as well: starts() and lastPid() are 0 afterwards, while marks_ keeps its
    // entries.
    started_.clear();
  }

 private:
  struct Started {
    std::unique_ptr<ServiceProcess> process;
    std::optional<int> exit;  // once reaped
    SteadyTime at;
  };
  static std::optional<int> waitExit(Started& s, std::chrono::milliseconds limit) {
    // An exit status can be collected from the system once, so it is stored, and later calls
    // return the stored value without waiting.
    if (!s.exit) s.exit = s.process->waitExit(limit);
    return s.exit;
  }

  // Outside mutex_: the watcher takes it.
  void endWatch() {
    // The flag is lowered again after the join; left up, it would stop the next watcher on its
    // first pass.
    watchEnd_.store(true);
    if (watcher_.joinable()) watcher_.join();
    watchEnd_.store(false);
  }

  // Under mutex_.
  void watch() {
    // The entry is added even if no socket path is set, so that marks_ and the starts stay in
    // step: the second start always has index 1.
    marks_.emplace_back();
    const std::size_t index = marks_.size() - 1;
    const auto socket = env_.find("ORBELAN_TUNNEL_SOCKET");
    if (socket == env_.end()) return;
    // A thread made here shares the caller's network namespace, whose table it reads.
    watcher_ = std::thread([this, index, path = socket->second] {
      // A service not reached within 10 s leaves its missing marks empty, and the thread ends by
      // itself.
      const auto deadline = now() + 10s;
      bool listening = false;
      while (now() < deadline && !watchEnd_.load()) {
        // Opened anew on each pass to get a fresh table. thread-self matters because a namespace
        // belongs to a thread: /proc/self would show the table of the process's main thread.
        std::ifstream table("/proc/thread-self/net/unix");
        std::string line;
        bool reached = false;
        while (std::getline(table, line)) {
          std::istringstream fields(line);
          std::string num, refs, protocol, flags, type, st, inode, name;
          // A row needs all eight columns to count. Sockets without a path have seven and fall out
          // here, and the header row falls out because its last word is not the path.
          if (!(fields >> num >> refs >> protocol >> flags >> type >> st >> inode >> name) || name != path) continue;
          // An accepted connection carries the path of the socket it came in on, so the listener
          // and the connection are rows of the same name, told apart by the flags and state
          // columns.
          if (flags == "00010000") listening = true;
          if (st == "03") reached = true;
        }
        std::lock_guard lock(mutex_);
        // The first sighting wins; later passes leave the time alone. If the listener and the
        // connection first show up in one pass, both marks get nearly the same time.
        if (listening && !marks_[index].listening) marks_[index].listening = now();
        if (reached) {
          marks_[index].reached = now();
          return;
        }
        std::this_thread::sleep_for(100us);
      }
    });
  }

  std::string console_;
  std::map<std::string, std::string> env_;
  // Guards started_ and marks_. watcher_ is not covered: endWatch joins it with the lock free.
  mutable std::mutex mutex_;
  std::vector<Started> started_;
  std::vector<SocketMarks> marks_;  // one per start
  std::thread watcher_;
  std::atomic<bool> watchEnd_{false};
};

// ---- the channel tap

ChannelTap::ChannelTap(uiengine::BinaryMessenger& application, uiengine::BinaryMessenger& runner,
                       const std::vector<std::string>& channels) {
  // The tap is the peer of both ends, so the two sides have no direct link. Just the listed
  // channels get forwarders; a new channel has to be added to the list in sides() to pass through.
  uiengine::BinaryMessenger::link(application, appFacing_);
  uiengine::BinaryMessenger::link(runnerFacing_, runner);
  for (const auto& channel : channels) {
    appFacing_.setMessageHandler(channel, [this, channel](QByteArray message, uiengine::BinaryReply reply) {
      auto call = uiengine::decodeMethodCall(message);
      const std::string method = call ? call.value().method : "?";
      // Recorded before the message is passed on, so a call stands ahead of its answer even if the
      // answer comes back at once. A message that does not decode is noted as "call ?" and still
      // forwarded unchanged.
      entries_.push_back({now(), channel, "call " + method, call ? textArguments(call.value().arguments) : ""});
      // The callback keeps its own copies of channel, method and reply, because the answer may
      // come long after this handler has returned.
      runnerFacing_.send(channel, message, [this, channel, method, reply](std::optional<QByteArray> answer) {
        entries_.push_back({now(), channel, "answer " + method, answer ? outcome(*answer) : "no answer"});
        if (answer) reply.send(*answer);
      });
    });
    // The way back to the application carries events, which are envelopes and not method calls. An
    // error envelope, or one that does not decode, is noted as "event ?".
    runnerFacing_.setMessageHandler(channel, [this, channel](QByteArray message, uiengine::BinaryReply reply) {
      auto envelope = uiengine::decodeEnvelope(message);
      std::string text = "?";
      if (envelope && std::holds_alternative<uiengine::Value>(envelope.value())) {
        const auto& value = std::get<uiengine::Value>(envelope.value());
        // A map event is named by its "method".
        const uiengine::Value* method = value.map() != nullptr ? value.map()->find("method") : nullptr;
        // A text event "up" is noted as "event up", a map with "method": "log" as "event log", and
        // other values as "event <value>".
        text = value.string() != nullptr                        ? *value.string()
               : method != nullptr && method->string() != nullptr ? *method->string()
                                                                  : "<value>";
      }
      entries_.push_back({now(), channel, "event " + text, {}});
      appFacing_.send(channel, message, [reply](std::optional<QByteArray> answer) {
        if (answer) reply.send(*answer);
      });
    });
  }
}

// Matches the whole of what, on whichever channel. For "call setLoggingEnabled" the detail is
// empty, since its one argument is a bool and textArguments keeps text alone.
std::vector<std::string> ChannelTap::details(const std::string& what) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.what == what) out.push_back(e.detail);
  return out;
}

std::optional<SteadyTime> ChannelTap::first(const std::string& what, SteadyTime from) const {
  // Entries are added in time order, so the first match is also the earliest. An entry made
  // exactly at from counts.
  for (const auto& e : entries_)
    if (e.at >= from && e.what == what) return e.at;
  return std::nullopt;
}

// ---- the rig

ConnectRig::ConnectRig(Provider provider) : provider_(provider) { setUp(); }

ConnectRig::~ConnectRig() {
  // The subscriptions go first: their callbacks write to shown_ and appLog_, and the steps below
  // can still change the display state or add log lines.
  displaySub_.cancel();
  logSub_.cancel();
  app::BaseLogoutHandler::setGlobalInstance(nullptr);
  kit::Locator::instance().clear();
  yarv::DesktopMainBindings::resetForTests();
  registry_.reset();  // the service ends with its client
  // The condition never holds, so this just runs the event loop for 100 ms and lets work queued by
  // the teardown finish. It also calls keepStreamsAlive, so manager_ has to exist still.
  waitFor([] { return false; }, 100ms);
  if (starter_) starter_->stopAll();
  // Before the manager stops: a handler held by holdStreams would otherwise sit in its wait for up
  // to 30 s.
  releaseStreams();
  if (manager_) manager_->stop();
  {
    // After the manager has stopped, so that no ClientConnectTunnel handler is left that could
    // need the node.
    std::lock_guard lock(managerMutex_);
    serviceNode_.reset();
  }
  // Whatever the service left running in the client namespace (wireguard-go
  // after a kill) goes by its pid.
  if (wireGuard_ || sshClient_) {
    std::istringstream pids(runCommand({"ip", "netns", "pids", client().name()}).output);
    // This process may be in the list itself, because inside_ still keeps the rig's thread in the
    // client namespace; hence the check against getpid.
    for (pid_t pid; pids >> pid;)
      if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
  }
  app::AppStorage::close();
  // A lazy unmount succeeds even while something still has a file open under /sys.
  if (sysMounted_) ::umount2("/sys", MNT_DETACH);
}

// Usable once setUpWireGuard or setUpSsh has made the namespaces; before that there is nothing to
// refer to. far() has the same condition.
TestNetns& ConnectRig::client() { return wireGuard_ ? wireGuard_->client : *sshClient_; }
TestNetns& ConnectRig::far() { return wireGuard_ ? wireGuard_->peer : *sshNode_; }
std::string ConnectRig::serviceAddress() const { return provider_ == Provider::wireGuard ? kWgService : kSshService; }

// Each step relies on those before it, and the first failure leaves its reason in setupError_ and
// returns. The destructor therefore has to cope with a rig built up to any of these points.
void ConnectRig::setUp() {
  if (!dir_.isValid()) {
    setupError_ = "no temporary folder";
    return;
  }
  if (!bus_.ok() || !resolver_.ok()) {
    setupError_ = "the private bus or the fake resolver did not start";
    return;
  }
  if (provider_ == Provider::wireGuard)
    setUpWireGuard();
  else
    setUpSsh();
  if (!setupError_.empty()) return;
  {
    // The echo node answers the latency probe on the node's public address and
    // the readiness probe on its service address.
    ScopedNetnsEntry inFar(far());
    // A socket belongs to the namespace it was opened in, so the echo node stays on the far side
    // after this thread has left again.
    UdpEchoNode::Options options;
    // Bound to all addresses because the service address may not exist yet: for SSH it arrives
    // with the node's tun device, on the first ClientConnectTunnel call.
    options.address = "0.0.0.0";
    echo_ = std::make_unique<UdpEchoNode>(options);
  }
  if (!echo_->ok()) {
    setupError_ = "the echo node did not start";
    return;
  }

  // From here on this thread, and every thread it starts, is in the client namespace.
  inside_ = std::make_unique<ScopedNetnsEntry>(client());
  if (!inside_->ok()) {
    setupError_ = "cannot enter the client namespace";
    return;
  }
  // The link kinds the application reads come from /sys/class/net, which shows
  // the namespace of whoever mounted it: mount it again from in here, as
  // `ip netns exec` does.
  if (!kOwnMountNamespace) {
    setupError_ = "no mount namespace of its own";
    return;
  }
  if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    setupError_ = std::string("cannot mount the client namespace's sysfs: ") + std::strerror(errno);
    return;
  }
  // Set after the mount succeeded, so that the destructor never unmounts a /sys that this rig did
  // not put there.
  sysMounted_ = true;
  // Started after the namespace was entered, so the manager listens where the application runs and
  // is reached without the tunnel.
  manager_ = std::make_unique<testmanager::TestManager>();
  std::string error;
  if (!manager_->start(&error)) {
    setupError_ = "the test manager did not start: " + error;
    return;
  }
  // Runs on a manager thread, so the time is stored under the lock that pingTimes takes.
  manager_->on("Ping").handle([this](const testmanager::RecordedCall&) {
    std::lock_guard lock(managerMutex_);
    pings_.push_back(now());
    return Reply::answer(pb::Empty());
  });
  pb::Network::List networks;
  *networks.add_network() = network();
  manager_->on("ClientListNetworks").reply(Reply::answer(networks));
  pb::ServiceNode::List nodes;
  auto* node = nodes.add_servicenodes();
  node->set_id(kNodeId);
  node->set_name("Node 1");
  node->set_publicip(provider_ == Provider::wireGuard ? kWgEndpoint : kSshNode);
  node->set_probeport(echo_->port());
  manager_->on("ClientListServiceNodes").reply(Reply::answer(nodes));
  manager_->on("ClientConnectTunnel").handle([this](const testmanager::RecordedCall& call) {
    {
      std::unique_lock lock(managerMutex_);
      // The arrival is noted before the hold. With streams held for 2 s, streamArrivalTimes shows
      // the arrival and connectSentTimes a moment at least 2 s later.
      streamsArrived_.push_back(now());
      // The wait gives up the lock while it sleeps, so pings are still recorded. After 30 s the
      // call goes on even if nobody released it.
      released_.wait_for(lock, 30s, [this] { return !holding_; });
    }
    // A starting value alone: each way out of onConnectTunnel puts its own reply in its place.
    Reply reply = Reply::status(grpc::StatusCode::INTERNAL, "not answered");
    onConnectTunnel(call, &reply);
    return reply;
  });
  // Comes last because the application joins the manager at its address and needs the echo node's
  // port.
  setUpApplication();
}

// Used both for the manager's list and for the application's selection, so the two cannot differ.
connection::NetworkInfo ConnectRig::network() const {
  connection::NetworkInfo network;
  network.set_id(kNetworkId);
  network.set_name("Net 1");
  network.set_usergroup("staff");
  network.set_tunneltype(provider_ == Provider::wireGuard ? "wireguard" : "ssh");
  network.set_availablenodecount(1);
  network.set_enableautoselect(true);
  return network;
}

void ConnectRig::setUpWireGuard() {
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  if (!wireGuard_->ok()) setupError_ = "the WireGuard peer fixture did not start";
}

void ConnectRig::setUpSsh() {
  sshClient_ = std::make_unique<TestNetns>("e2sc");
  sshNode_ = std::make_unique<TestNetns>("e2sn");
  if (!sshClient_->ok() || !sshNode_->ok() ||
      !linkWithVeth(*sshClient_, uniqueName("vc"), std::string(kSshClient) + "/24", *sshNode_, uniqueName("vn"),
                    std::string(kSshNode) + "/24") ||
      sshClient_->ip({"route", "add", "default", "via", kSshNode}).exitCode != 0) {
    setupError_ = "the SSH namespaces did not come up";
  }
}

// Runs on the manager's threads: the node learns the client's key, then the
// CONNECT goes out on a stream that stays open.
void ConnectRig::onConnectTunnel(const testmanager::RecordedCall& call, Reply* reply) {
  const auto request = call.request<pb::Connection::CreateReq>();
  ControlStreamMessage connect;
  connect.set_action(ControlStreamMessage::ACTION_CONNECT);
  connect.set_timestamp(1);
  auto* config = connect.mutable_onlineconfig();
  config->set_probeport(echo_->port());
  config->set_servicenodeid(kNodeId);
  config->set_networkid(kNetworkId);
  if (provider_ == Provider::wireGuard) {
    {
      std::lock_guard lock(managerMutex_);
      wgKeys_.push_back(request.wgpublickey());
    }
    auto& net = *wireGuard_;
    // Done before the reply, so the peer knows the key by the time the client starts its
    // handshake. The /32 has to equal the client's virtual address sent below, since WireGuard
    // drops packets from a source outside the peer's allowed addresses.
    auto added = net.peer.exec({"wg", "set", net.peerIf, "peer", request.wgpublickey(), "allowed-ips", "10.100.0.2/32"});
    if (added.exitCode != 0) {
      *reply = Reply::status(grpc::StatusCode::INTERNAL, "wg set failed: " + added.output);
      return;
    }
    config->set_serviceendpoint(std::string(kWgEndpoint) + ":51821");
    config->set_tunnelprovider("wireguard");
    config->add_proxycidrs("10.100.0.0/24");
    config->add_dns("10.100.0.53");
    config->mutable_wireguard()->set_servicepublickey(tunnelsvc::testing::base64Key(net.peerKeys.publicKey));
    config->mutable_wireguard()->set_servicevirtualip(kWgService);
    config->mutable_wireguard()->set_clientvirtualip("10.100.0.2");
  } else {
    // Decided under the lock but acted on after it: starting a node takes time, and holding the
    // lock meanwhile would block the Ping handler and the accessors.
    bool reuse = false;
    {
      std::lock_guard lock(managerMutex_);
      sshKeys_.push_back(request.sshpublickey());
      // A stream that reopens for the same key keeps its node, as the manager's does.
      reuse = serviceNode_ && sshNodeKey_ == request.sshpublickey();
    }
    std::unique_ptr<ServiceNodeProcess> node;
    if (!reuse) {
      ServiceNodeProcess::Options options;
      options.listen = kSshNode;
      options.clientKey = request.sshpublickey();
      // An earlier node runs until the new one takes its place further down, so two tun devices
      // can exist at once and need different names.
      options.tun = uniqueName("ntun");
      options.tunAddress = std::string(kSshService) + "/24";
      node = std::make_unique<ServiceNodeProcess>(*sshNode_, options);
      // On failure the earlier node and its key stay as they were, because nothing has been
      // assigned yet.
      if (!node->ready()) {
        *reply = Reply::status(grpc::StatusCode::INTERNAL, "the service node did not start");
        return;
      }
    }
    // Held to the end of this branch, as the port and host key are read from serviceNode_. The
    // block after the branch locks the same mutex again, which works because this lock is gone by
    // then.
    std::lock_guard lock(managerMutex_);
    if (node) {
      // Replaces the earlier node, and the key is stored with it: a key without its node would
      // make the next call reuse the wrong one.
      serviceNode_ = std::move(node);
      sshNodeKey_ = request.sshpublickey();
    }
    config->set_serviceendpoint(std::string(kSshNode) + ":" + std::to_string(serviceNode_->port()));
    config->set_tunnelprovider("ssh");
    config->add_proxycidrs("10.77.0.0/24");
    config->add_dns("10.77.0.53");
    config->mutable_ssh()->set_servicevirtualip(kSshService);
    config->mutable_ssh()->set_clientvirtualip("10.77.0.2");
    config->mutable_ssh()->set_servicepublickey(serviceNode_->hostKey());
  }
  {
    std::lock_guard lock(managerMutex_);
    // Taken just before the reply is handed back, so it is slightly earlier than the moment the
    // frame leaves.
    connectsSent_.push_back(now());
  }
  *reply = Reply::liveStream({StreamStep::frame(connect)});
}

void ConnectRig::setUpApplication() {
  // Storage has to be open before the tokens are set. The secrets live in memory, so the machine's
  // own secret store is not touched.
  QCoro::waitFor(app::AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
  app::UserLoginStorage::setAccessToken("e2e-access");
  app::UserLoginStorage::setRefreshToken("e2e-refresh");
  // No account folder: lines stay in memory, where the rig reads them.
  QCoro::waitFor(app::logUtil().enterAccountTransition());

  // The runner's side: the tunnel plug-in and a fake traffic obfuscation,
  // reached from the application through the tap.
  const std::string console = dir_.filePath("tunnelsvc.out").toStdString();
  // The socket path must equal options.socketPath below: the service listens on it, the plug-in
  // connects to it, and the watcher looks for it in the socket table.
  starter_ = std::make_shared<ConsoleServiceStarter>(
      console, std::map<std::string, std::string>{
                   {"ORBELAN_TUNNEL_SOCKET", dir_.filePath("svc.sock").toStdString()},
                   {"ORBELAN_RESOLVED_BUS_ADDRESS", bus_.address()},
                   {"ORBELAN_RESOLVED_RULE_RECORD", dir_.filePath("rule").toStdString()},
                   {"NOTIFY_SOCKET", ""}});
  runnerSide_ = &sides().runner;
  appSide_ = &sides().application;
  tap_ = sides().tap;
  // The tap is shared by the rigs of a process; without this, first() and details() would find
  // entries of an earlier one.
  tap_->clear();
  registry_ = std::make_unique<uiengine::PluginRegistry>(*runnerSide_);
  tunnelplugin::TunnelPluginOptions options;
  options.socketPath = dir_.filePath("svc.sock").toStdString();
  options.starter = starter_;
  options.callerIsRoot = [] { return true; };
  tunnelplugin::registerTunnelPlugin(registry_->registrarFor(tunnelplugin::kTunnelPluginName), std::move(options));
  obfuscation_ = std::make_unique<FakePlugin>(*runnerSide_, "traffic_obfuscation");
  // Set before the bindings are built and before the first call goes out, so that the
  // application's tunnel calls enter through the tap.
  yarv::TunnelPlugin::useMessenger(appSide_);
  // The service's log on its console, for the failure messages; the plug-in
  // sends it first on every connection.
  uiengine::MethodChannel(*appSide_, yarv::tunnelLogChannelName())
      .invokeMethod("setLoggingEnabled", uiengine::Value(uiengine::ValueMap{{"enabled", uiengine::Value(true)}}),
                    [](uiengine::MethodResult) {});

  yarv::DesktopBindingsParts parts;
  parts.engineMessenger = appSide_;
  // The channels are checked against the test manager's own root certificates.
  parts.grpc.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
  parts.grpc.resolver = std::make_shared<NoLookupResolver>();
  // The store starts out empty and ends with the rig, so no manager address carries over between
  // runs.
  parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
  parts.grpc.loadManagerConfig = [](std::string) -> kit::Task<void> { co_return; };
  parts.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
  parts.accessToken = [] { return QStringLiteral("e2e-access"); };
  // The bindings object itself is a temporary. What the rig needs from it is fetched from the
  // Locator below, which the destructor empties.
  yarv::DesktopMainBindings(std::move(parts)).dependencies();

  logSub_ = app::logUtil().memoryLog().listen([this] {
    const auto& log = app::logUtil().memoryLog();
    // Other kinds of change bring no new line, and reading the last appended text for them would
    // record a line twice.
    if (log.lastChangeKind() == app::MemoryLog::ChangeKind::appended)
      appLog_.push_back({now(), log.lastAppendedText().trimmed().toStdString()});
  });

  // As the home page does at a cold start: the tunnel's stages from now on.
  if (auto monitor = kit::Locator::instance().find<connection::BaseVpnStageMonitor>()) {
    auto watching = std::make_shared<std::optional<bool>>();
    // The monitor is a parameter and not a capture: a coroutine copies its parameters into its
    // frame, while captures live in the lambda object, which is gone at the end of this statement.
    auto starting = [](std::shared_ptr<connection::BaseVpnStageMonitor> m) -> kit::Task<bool> {
      co_await m->startMonitoring();
      co_return true;
    }(monitor);
    auto started = keepResult(std::move(starting), watching);
    (void)started;
    if (!waitFor([&] { return watching->has_value(); }, 10s)) {
      setupError_ = "the stage monitor did not start";
      return;
    }
  }

  // As a sign-in does: the manager joined is the one the tunnel keeps outside
  // itself (otherwise the last manager of the store, looked up by name).
  kit::Locator::instance().find<app::YarvManager>()->joinManager(QString::fromStdString(manager_->address()));
  auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
  auto joined = std::make_shared<std::optional<orbelan::net::GrpcInitErrorType>>();
  auto joining = keepResult(client->initializeGrpcFromAddress(manager_->address(), false), joined);
  (void)joining;
  // The value is read just when the wait succeeded; after a time-out the optional is empty and the
  // first half already decides.
  if (!waitFor([&] { return joined->has_value(); }) || **joined != orbelan::net::GrpcInitErrorType::success) {
    setupError_ = "the manager client did not join the test manager";
    return;
  }
  {
    std::lock_guard lock(managerMutex_);
    pings_.clear();  // those of the join
  }

  controller_ = kit::Locator::instance().find<connection::VpnConnectionController>();
  connection::VpnConnectionController::setNetwork(controller_->selectedNetwork, network());
  // Repeats the fields of the node in the manager's list, so the selection matches what the
  // application would load.
  connection::ServiceNodeInfo chosen;
  chosen.set_id(kNodeId);
  chosen.set_name("Node 1");
  chosen.set_publicip(provider_ == Provider::wireGuard ? kWgEndpoint : kSshNode);
  chosen.set_probeport(echo_->port());
  connection::VpnConnectionController::setNode(controller_->selectedServer, chosen);
  // The state at rest is the first entry, so displayTrail begins with where the application stood
  // before the test acted.
  shown_.push_back({now(), controller_->vpnDisplayState.value()});
  displaySub_ = controller_->vpnDisplayState.listen([this](const VpnDisplayState& state) {
    // A repeat of the last state is dropped: A, A, B, A is kept as A, B, A.
    if (shown_.empty() || shown_.back().state != state) shown_.push_back({now(), state});
  });
}

std::shared_ptr<testmanager::OpenStream> ConnectRig::liveStream() {
  std::shared_ptr<testmanager::OpenStream> live;
  // Streams are numbered in order of arrival, and the first number without a stream ends the
  // search. With stream 0 ended and 1 open, the result is stream 1; if several are open, the
  // latest wins.
  for (size_t i = 0;; ++i) {
    auto stream = manager_->openStream("ClientConnectTunnel", i, 0ms);
    if (!stream) break;
    if (!stream->ended()) live = stream;
  }
  return live;
}

void ConnectRig::holdStreams() {
  // Affects calls that arrive from now on and those not yet past their check; streams already
  // answered stay open.
  std::lock_guard lock(managerMutex_);
  holding_ = true;
}

void ConnectRig::releaseStreams() {
  {
    std::lock_guard lock(managerMutex_);
    holding_ = false;
  }
  // Called with the lock free, so a woken handler can take it at once.
  released_.notify_all();
}

void ConnectRig::keepStreamsAlive() {
  // waitFor calls this on each pass, and the 5 s gap keeps it to an occasional message. Streams
  // are fed only while the rig waits: a test that blocks this thread for long sends nothing.
  if (!manager_ || now() - lastKeepAlive_ < 5s) return;
  lastKeepAlive_ = now();
  ControlStreamMessage stats;
  stats.set_action(ControlStreamMessage::ACTION_UPDATE_STATS);
  for (size_t i = 0;; ++i) {
    auto stream = manager_->openStream("ClientConnectTunnel", i, 0ms);
    if (!stream) break;
    if (!stream->ended()) stream->send(stats);
  }
}

bool ConnectRig::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // limit of 0. It is called up to twice per pass and should be cheap.
  while (!done()) {
    if (now() >= deadline) return false;
    keepStreamsAlive();
    // This is where the application's callbacks and coroutines run, on the caller's thread. The
    // call returns when no event is left, hence the short sleep below that keeps the loop from
    // spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done()) QThread::usleep(500);
  }
  return true;
}

// Three outcomes: the application's own answer, false if its coroutine threw, and nullopt if it
// had not finished within the limit. After a time-out the attempt is not cancelled and may still
// complete during a later wait.
std::optional<bool> ConnectRig::userConnect(std::chrono::milliseconds limit) {
  auto result = std::make_shared<std::optional<bool>>();
  auto running = keepResult(controller_->userConnect(), result);
  (void)running;
  if (!waitFor([&] { return result->has_value(); }, limit)) return std::nullopt;
  return *result;
}

// The results read as for userConnect: nullopt is a time-out, not a refusal.
std::optional<bool> ConnectRig::userDisconnect(std::chrono::milliseconds limit) {
  auto result = std::make_shared<std::optional<bool>>();
  auto running = keepResult(controller_->userDisconnect(), result);
  (void)running;
  if (!waitFor([&] { return result->has_value(); }, limit)) return std::nullopt;
  return *result;
}

bool ConnectRig::waitForCooldown() {
  return waitFor([this] { return !controller_->isConnectCooldownActive.value(); }, 10s);
}

// Needs a setup that got as far as the controller, as do the user actions above.
VpnDisplayState ConnectRig::display() const { return controller_->vpnDisplayState.value(); }

std::string ConnectRig::name(VpnDisplayState state) { return connection::vpnDisplayStateText(state); }

std::string ConnectRig::displayTrail() const {
  std::string trail;
  for (const auto& s : shown_) trail += (trail.empty() ? "" : " > ") + name(s.state);
  return trail;
}

bool ConnectRig::pings() const {
  auto& ns = const_cast<ConnectRig*>(this)->client();
  // ping exits with 0 once at least one reply came, so two lost out of three still count as
  // reachable. No Qt events are processed here while the command runs.
  return ns.exec({"ping", "-c", "3", "-i", "0.2", "-W", "3", serviceAddress()}).exitCode == 0;
}

std::string ConnectRig::routeToService() const {
  auto& ns = const_cast<ConnectRig*>(this)->client();
  auto route = ns.ip({"-o", "route", "get", serviceAddress()});
  static const std::regex dev(" dev (\\S+)");
  std::smatch m;
  return std::regex_search(route.output, m, dev) ? m[1].str() : route.output;
}

std::string ConnectRig::networkDump() const { return const_cast<ConnectRig*>(this)->client().dumpAddressesAndRoutes(); }

// An empty result means that nothing was left behind. Links are taken from the recorded calls, so
// "RevertLink 7" yields link 7, and the set asks about each link once.
std::string ConnectRig::resolverLeftovers() {
  const auto calls = resolver_.calls();
  std::set<int> links;
  static const std::regex call("^\\w+ (\\d+)");
  for (const auto& c : calls) {
    std::smatch m;
    if (std::regex_search(c, m, call)) links.insert(std::stoi(m[1]));
  }
  std::string left;
  for (int link : links) {
    const std::string state = resolver_.linkState(link);
    if (!state.empty()) left += "link " + std::to_string(link) + ": " + state + "\n";
  }
  // The last call has to be a revert, since a later one would set the link up again. With no calls
  // at all there is nothing to report.
  if (!calls.empty() && calls.back().rfind("RevertLink ", 0) != 0) left += "last call: " + calls.back() + "\n";
  return left;
}

pid_t ConnectRig::servicePid() const { return starter_ ? starter_->lastPid() : 0; }
int ConnectRig::serviceStarts() const { return starter_ ? starter_->starts() : 0; }
std::vector<SteadyTime> ConnectRig::serviceStartTimes() const {
  return starter_ ? starter_->startTimes() : std::vector<SteadyTime>{};
}
// Copies the marks into the rig's own type, because the starter class is known in this source file
// alone.
std::vector<ConnectRig::ServiceSocketMarks> ConnectRig::serviceSocketMarks() const {
  std::vector<ServiceSocketMarks> out;
  if (starter_)
    for (const auto& m : starter_->socketMarks()) out.push_back({m.listening, m.reached});
  return out;
}
// nullopt has several causes: no starter, no service started, or no exit within the limit.
std::optional<int> ConnectRig::waitServiceExit(std::chrono::milliseconds limit) {
  return starter_ ? starter_->waitLastExit(limit) : std::nullopt;
}
std::string ConnectRig::serviceConsole() const { return readFile(dir_.filePath("tunnelsvc.out").toStdString()); }

std::vector<std::string> ConnectRig::wgKeysRequested() const {
  // The list is copied under the lock because manager threads may append to it at the same time;
  // the accessors below do the same.
  std::lock_guard lock(managerMutex_);
  return wgKeys_;
}
std::vector<std::string> ConnectRig::sshKeysRequested() const {
  std::lock_guard lock(managerMutex_);
  return sshKeys_;
}
std::vector<SteadyTime> ConnectRig::pingTimes() const {
  std::lock_guard lock(managerMutex_);
  return pings_;
}
std::vector<SteadyTime> ConnectRig::connectSentTimes() const {
  std::lock_guard lock(managerMutex_);
  return connectsSent_;
}

std::vector<SteadyTime> ConnectRig::streamArrivalTimes() const {
  std::lock_guard lock(managerMutex_);
  return streamsArrived_;
}

std::optional<SteadyTime> ConnectRig::firstLogLine(const std::string& part, SteadyTime from) const {
  // Finds part anywhere in a line, unlike ChannelTap::first, which compares the whole text.
  for (const auto& line : appLog_)
    if (line.at >= from && line.text.find(part) != std::string::npos) return line.at;
  return std::nullopt;
}

std::string ConnectRig::appLogText() const {
  std::string all;
  for (const auto& line : appLog_) all += line.text + "\n";
  return all;
}

std::vector<std::string> ConnectRig::toasts() const {
  std::vector<std::string> out;
  for (const auto& t : toasts_.texts()) out.push_back(t.toStdString());
  return out;
}

std::string ConnectRig::diagnostics() const {
  std::string out = "display: " + displayTrail() + "\ntoasts:";
  for (const auto& t : toasts()) out += " [" + t + "]";
  out += "\n--- application log (tail)\n";
  // Keeps the last 150 lines: with 200 in the log it starts at index 50, and with fewer than 150
  // at 0.
  const size_t from = appLog_.size() > 150 ? appLog_.size() - 150 : 0;
  for (size_t i = from; i < appLog_.size(); ++i) out += appLog_[i].text + "\n";
  out += "--- channels (tail)\n";
  // tap_ is null if the setup failed before the application was wired, and diagnostics has to work
  // then too, as a failed setup is when it is wanted.
  const auto entries = tap_ ? tap_->entries() : std::vector<ChannelTap::Entry>{};
  const size_t tapFrom = entries.size() > 60 ? entries.size() - 60 : 0;
  for (size_t i = tapFrom; i < entries.size(); ++i) out += entries[i].channel + " " + entries[i].what + "\n";
  out += "--- tunnelsvc console\n" + serviceConsole();
  return out;
}

}  // namespace testsupport::e2e
