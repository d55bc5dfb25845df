// The relayed control-stream events, sent through a fake "grpc_stream" source to
// the real listener, against the real connection controller and state machine
// (a fake VPN service), the configuration model and service, the logout sequence
// (a recording handler) and the notice queue in a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/common/storage/key_value_store.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_handler.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/support/app_window_fixture.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/recording_logout_handler.h"

using namespace std::chrono_literals;
using connection::UserIntent;
using connection::VpnDisplayState;
using connection::VpnTunnelState;
using uiengine::Bytes;
using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;
using yarv::GrpcStreamChannelDesktop;
using yarv::GrpcStreamEventHandler;

namespace {

// A stage watcher that only counts the health calls of the relayed events.
class HealthRecordingMonitor final : public connection::BaseVpnStageMonitor {
 public:
  using BaseVpnStageMonitor::BaseVpnStageMonitor;
  // Only counts, so a test can tell whether a health event got through to the watcher without
  // depending on what the watcher would display.
  void showConnectionUnhealthy() override { ++shown; }
  void clearConnectionUnhealthy() override { ++cleared; }
  int shown = 0;
  int cleared = 0;

 protected:
  std::string serviceName() const override { return "orbelan_client"; }
  bool isIgnoredStageCode(const std::string&) const override { return false; }
  // The stage mapping is fixed and sendLifeCycle does nothing, so this watcher cannot disturb the
  // tunnel state a test has arranged.
  VpnTunnelState mapLifeCycleFromStatusCode(const std::string&) override { return VpnTunnelState::idle; }
  void sendLifeCycle(VpnTunnelState) override {}
};

// Answers every exclude-host lookup with one address, at once or when released.
class HeldResolver final : public connection::ExcludeHostResolver {
 public:
  // While false, lookups answer at once. Set to true, each lookup parks in waiting until
  // releaseAll, which holds the handler at that point.
  bool hold = false;
  std::vector<kit::Completer<connection::HostResolution>> waiting;

  kit::Task<connection::HostResolution> resolve(std::string host) override {
    asked.push_back(host);
    connection::HostResolution answer{connection::IPAddress::fromString("203.0.113.9"), {}};
    if (hold) {
      waiting.emplace_back();
      // The future is taken into a local before the wait. releaseAll moves the vector away, and
      // another lookup may make it grow, so no reference into it may live across co_await.
      auto later = waiting.back().future();
      answer = co_await later;
    }
    co_return answer;
  }
  void releaseAll() {
    // The list is moved out before completing: a resumed coroutine may start another lookup and
    // append to waiting, which would invalidate the loop if it ran over the member.
    auto pending = std::move(waiting);
    for (auto& c : pending) c.complete({connection::IPAddress::fromString("203.0.113.9"), {}});
  }
  std::vector<std::string> asked;
};

// Builds a complete online configuration and leaves open just the parts the tests vary. The
// default endpoint is an address; a test that passes a host name instead makes the allowed-IP
// calculation wait on the resolver. A malformed proxy range makes the configuration fail after the
// message itself has been parsed.
connection::ConnectionStream configStream(std::string networkId = "n1", std::string nodeId = "",
                                          std::string endpoint = "203.0.113.7:51820",
                                          std::string proxy = "10.20.0.0/16") {
  connection::ConnectionStream stream;
  stream.set_action(connection::ConnectionStream::ACTION_CONNECT);
  auto* config = stream.mutable_onlineconfig();
  config->set_serviceendpoint(endpoint);
  config->set_tunnelprovider("wireguard");
  config->add_proxycidrs(proxy);
  config->add_dns("10.20.0.53");
  config->mutable_wireguard()->set_servicevirtualip("100.64.0.1");
  config->mutable_wireguard()->set_clientvirtualip("100.64.1.2");
  config->mutable_wireguard()->set_servicepublickey("service-key");
  config->set_probeport(51821);
  config->set_networkid(networkId);
  config->set_servicenodeid(nodeId);
  return stream;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Protobuf serializes into a std::string that may hold zero bytes; the iterator pair used by the
// text overload copies its full length.
Bytes bytesOf(const connection::ConnectionStream& stream) { return bytesOf(stream.SerializeAsString()); }
// The same payload as a list of int32 values, the second form in which binary data may arrive.
ValueList integerList(const Bytes& bytes) {
  ValueList items;
  for (uint8_t b : bytes) items.push_back(Value(int32_t{b}));
  return items;
}
// The size is passed explicitly because the bytes may contain zeros, at which a plain C string
// would end.
std::string base64(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
      .toBase64()
      .toStdString();
}
const Bytes kNoMessage{0x1A, 0x10, 0x01};  // a length that runs past the end

// Sends events through the real listener and handler and observes the effects on the rig, the
// storage, the recording logout handler and the dialogs. The set-up is split into build and
// dismantle, so that a table test can start afresh for each row with rebuild while the window and
// the opened storage stay. Values written to the login storage therefore survive a rebuild unless
// build sets them again.
class GrpcStreamEventsTest : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    AppWindowFixture::SetUp();
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    appui::appLifecycle().set(appui::AppLifecycleState::resumed);
    build();
  }

  void TearDown() override {
    // Comes first, while window and storage still exist, since closing dialogs and draining the
    // loop can still run code that uses them.
    dismantle();
    appui::appLifecycle().set(appui::AppLifecycleState::unknown);
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
    AppWindowFixture::TearDown();
  }

  // Everything an event reaches, registered as the shell registers it, and the
  // listener subscribed.
  void build() {
    // Set on each build, because a row may have emptied the token, and a signed-out user's events
    // are ignored before they reach their handler.
    app::UserLoginStorage::setAccessToken("token-1");
    app::UserLoginStorage::setRefreshToken("refresh-1");
    rig = std::make_unique<testsupport::VpnRig>();
    auto& locator = kit::Locator::instance();
    locator.put(rig->virtualNetwork);
    connection::VirtualNetworkServiceDeps serviceDeps;
    // Network, resolver and snapshots go in as plain pointers, so the service owns none of them.
    // The fixture and its rig have to keep them alive while the service is in use.
    serviceDeps.network = rig->virtualNetwork.get();
    serviceDeps.resolver = &resolver;
    serviceDeps.currentManagerAddress = [] { return std::string("198.51.100.1:7926"); };
    serviceDeps.cachedManagerExcludeIpFor = [](const std::string&) { return std::string(); };
    serviceDeps.signedInAccountId = [] { return std::string("acct"); };
    serviceDeps.snapshots = &snapshots.storage();
    serviceDeps.log = rig->log;
    locator.put(std::make_shared<connection::VirtualNetworkService>(serviceDeps));
    monitor = std::make_shared<HealthRecordingMonitor>(rig->log, &rig->plugin);
    locator.put<connection::BaseVpnStageMonitor>(monitor);
    user = locator.put(std::make_shared<app::UserModel>());

    app::LogoutServices services;  // the stored session stays, so later events still pass
    services.removeSessionData = []() -> kit::Task<bool> { co_return true; };
    services.clearTokensInMemory = [] {};
    logout = std::make_unique<testsupport::RecordingLogoutHandler>(services);
    // The global instance is a plain pointer to an object owned by this fixture, which is why
    // dismantle resets the process state before it destroys the handler.
    app::BaseLogoutHandler::setGlobalInstance(logout.get());

    GrpcStreamChannelDesktop::resetForTests();
    GrpcStreamChannelDesktop::setLogSink([this](const std::string& line) { noticeLines.push_back(line); });
    yarv::GrpcStreamEventDeps deps;
    deps.log = rig->log;
    // The reasons are recorded in order, so a test can check both that the observation was reset
    // and which event caused it.
    deps.resetPortHealthObservation = [this](const std::string& reason) { portHealthResets.push_back(reason); };
    deps.mfaGate = [this](const QString& code) { mfaCodes.push_back(code); };
    deps.traffic = &rig->traffic;
    GrpcStreamEventHandler::process().setDeps(deps);

    // The source has to be in place before the listener is added, since adding subscribes at once.
    events = std::make_unique<testsupport::FakeEventSource>(rig->runner, yarv::grpcStreamChannelName());
    loop.run(GrpcStreamChannelDesktop::addGrpcStreamListener(rig->plugin));
    loop.drain();
    // Subscribing logs lines of its own. They are dropped, so that the checks see only what the
    // test's events cause.
    rig->lines.clear();
  }

  // Takes everything down in reverse dependency order: first whatever can call into the rig or
  // this fixture, then the objects themselves. The recorders are emptied last.
  void dismantle() {
    // A confirmed dialog can be followed by a waiting one, so this goes on until none is open, at
    // most eight times.
    for (int i = 0; i < 8 && !dialogs().empty(); ++i) confirmNewest();
    // The process-wide handler holds lambdas that capture this and a pointer to the rig's traffic,
    // so it is emptied before the rig goes.
    GrpcStreamEventHandler::process().setDeps({});
    GrpcStreamChannelDesktop::resetForTests();
    GrpcStreamChannelDesktop::setLogSink({});
    events.reset();
    app::BaseLogoutHandler::resetProcessState();
    logout.reset();
    user.reset();
    monitor.reset();
    rig.reset();
    // Work left over from the old build runs out here, before the recorders are cleared, so that
    // its entries cannot show up in the next build.
    loop.drain();
    noticeLines.clear();
    portHealthResets.clear();
    mfaCodes.clear();
    // The resolver outlives a rebuild, unlike the rig, so a test that held lookups must not leave
    // the next build waiting.
    resolver.hold = false;
    resolver.waiting.clear();
  }

  void rebuild() {
    dismantle();
    build();
  }

  // Without data the event has no "data" key at all, which is not the same as a null. The drain
  // runs the handler until it finishes or waits for something the test holds back, so effects can
  // be checked right after the call.
  void send(const std::string& method, std::optional<Value> data = std::nullopt) {
    ValueMap event{{"method", Value(method)}};
    if (data) event.append(Value("data"), *data);
    events->emitEvent(Value(event));
    loop.drain();
  }

  // ---- states of the connection
  void connecting() {
    // Puts the rig into the state of a user who has just pressed connect: intent userConnect,
    // lifecycle connecting, session not ready yet.
    rig->vpn->updateIntent(UserIntent::userConnect);
    rig->vpn->beginUserConnectAttempt();
  }
  // A logout that started now; the session's tokens stay.
  void recentLogout() {
    // The removal of session data and the clearing of tokens are stubbed in build, so the user
    // stays signed in and only the rules about a recent logout can apply.
    loop.run(app::BaseLogoutHandler::logout(app::LogoutReason::tokenExpired, app::LogoutType::tokenExpired));
    // A failing ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(app::BaseLogoutHandler::hasRecentLogout());
  }

  // ---- what happened
  std::vector<std::string> linesTagged(const std::string& tag) const {
    std::vector<std::string> out;
    // The bar is part of the comparison, so the tag "desktop.grpc" does not pick up lines tagged
    // "desktop.grpc.unhealthy". The tag and the bar are cut off the result.
    for (const auto& line : rig->lines)
      if (line.rfind(tag + "|", 0) == 0) out.push_back(line.substr(tag.size() + 1));
    return out;
  }
  // Compares with the whole stored line, so the prefix has to begin with the tag and the bar; a
  // line without a tag begins with the bar itself.
  bool hasLineStarting(const std::string& prefix) const {
    return std::any_of(rig->lines.begin(), rig->lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  int countLinesStarting(const std::string& prefix) const {
    return static_cast<int>(std::count_if(rig->lines.begin(), rig->lines.end(),
                                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }
  std::vector<appui::NoticeDialog*> dialogs() const {
    std::vector<appui::NoticeDialog*> found;
    for (auto* host : testsupport::allOf<appui::MModalDialog>(window.get())) {
      // A closed host may still hang under the window and must not count as an open notice.
      if (host->isClosed()) continue;
      if (auto* d = testsupport::firstOf<appui::NoticeDialog>(host)) found.push_back(d);
    }
    return found;
  }
  // Presses the confirm button of the newest dialog.
  void confirmNewest() {
    auto open = dialogs();
    if (open.empty()) return;
    for (auto* set : testsupport::allOf<tolm::MButtonSet>(open.back())) {
      // The last item of the first visible set with items is the confirm button. Leaving the loop
      // after it keeps one call to one press.
      if (!set->isHidden() && !set->items().empty()) {
        set->items().back()->activate();
        break;
      }
    }
    loop.drain();
  }

  QTemporaryDir dir;
  // Declared ahead of snapshots, which is built from a reference to this store: members are
  // initialized in the order of declaration and destroyed in reverse.
  std::unique_ptr<app::KeyValueStore> snapshotStore = app::KeyValueStore::inMemory();
  connection::KeyValueConnectionSnapshots snapshots{*snapshotStore, {}};
  HeldResolver resolver;
  std::unique_ptr<testsupport::VpnRig> rig;
  std::shared_ptr<HealthRecordingMonitor> monitor;
  std::shared_ptr<app::UserModel> user;
  std::unique_ptr<testsupport::RecordingLogoutHandler> logout;
  std::unique_ptr<testsupport::FakeEventSource> events;
  std::vector<std::string> noticeLines;
  // Reasons passed to resetPortHealthObservation, in the order of the calls. Accepted setUp and
  // getConfig events leave an entry here, updateConfig leaves none.
  std::vector<std::string> portHealthResets;
  std::vector<QString> mfaCodes;
};

// ---- the ignore rules, in their order

TEST_F(GrpcStreamEventsTest, IgnoreRulesInOrderWithTheirExceptions) {
  // One event sent into one arranged state. The rows follow the order in which the rules are
  // asked, because with several rules matching, the wording of the line shows which one answered
  // first.
  struct Row {
    std::string name;
    std::function<void()> arrange;
    std::string method;
    // "ignore ...": exactly this line and nothing handled. Otherwise the event
    // passes: no ignore line of the rules, and the handler's first line starts
    // with this text (empty: the handler logs nothing).
    std::string expect;
  };
  // Setting this intent also latches the disconnect, and while the latch holds the listed session
  // events are refused.
  auto userDisconnected = [this] { rig->vpn->updateIntent(UserIntent::userDisconnect); };
  // Builds the rare state in which the intent still reads userDisconnect but the latch is off. The
  // lifecycle comes last because beginUserConnectAttempt sets it to connecting and would overwrite
  // it.
  auto latchClear = [this](VpnTunnelState lifecycle) {
    return [this, lifecycle] {
      rig->vpn->updateIntent(UserIntent::userDisconnect);
      rig->vpn->beginUserConnectAttempt();  // clears the latch, lifecycle connecting
      rig->vpn->updateLifecycle(lifecycle);
    };
  };
  auto signedOut = [] { app::UserLoginStorage::setAccessToken(""); };
  auto recent = [this] { recentLogout(); };
  auto none = [] {};

  std::vector<Row> rows;
  // 1. After a user disconnect.
  for (const char* m : {"disconnect", "logout", "reconnect", "stopReconnect", "updateConfig", "setUp", "getConfig",
                        "sendToken", "connectionUnhealthy", "connectionHealthy"})
    rows.push_back({std::string("user disconnect latched: ") + m, userDisconnected, m,
                    std::string("ignore ") + m + " after user disconnect"});
  // Latency, traffic and MFA events are not held back by a user disconnect; their own handlers
  // decide what to do with them.
  rows.push_back({"user disconnect: latency passes", userDisconnected, "connectionLatency", ""});
  rows.push_back({"user disconnect: traffic passes", userDisconnected, "updateTrafficStats", ""});
  rows.push_back({"user disconnect: MFA passes", userDisconnected, "mfaRequired",
                  "ACTION_MFA_REQUIRED disconnect and request MFA"});
  rows.push_back({"latch clear, connecting: updateConfig passes", latchClear(VpnTunnelState::connecting),
                  "updateConfig", "UPDATE_CONFIG intent=UserIntent.userDisconnect lifecycle=VpnTunnelState.connecting"});
  // Passing the rules does not mean being accepted: the handler runs, finds the intent still at
  // userDisconnect and refuses with accept=false.
  rows.push_back({"latch clear, connecting: setUp passes but is refused", latchClear(VpnTunnelState::connecting),
                  "setUp",
                  "ACTION_SETUP accept=false intent=UserIntent.userDisconnect lifecycle=VpnTunnelState.connecting "
                  "sessionReady=false"});
  rows.push_back({"latch clear, connected: getConfig passes", latchClear(VpnTunnelState::connected), "getConfig",
                  "GET_CONFIG accept=false intent=UserIntent.userDisconnect"});
  // Here the latch is set by a disconnect after the connection was up. A connected lifecycle alone
  // does not let the event through, unlike the row above, where the latch is clear.
  for (const char* m : {"updateConfig", "setUp"})
    rows.push_back({std::string("latched while connected: ") + m,
                    [this] {
                      connecting();
                      rig->vpn->updateLifecycle(VpnTunnelState::connected);
                      rig->vpn->updateIntent(UserIntent::userDisconnect);
                    },
                    m, std::string("ignore ") + m + " after user disconnect"});
  // With the latch clear the lifecycle decides: connecting lets setUp pass, idle does not.
  rows.push_back({"latch clear, idle: setUp", latchClear(VpnTunnelState::idle), "setUp",
                  "ignore setUp after user disconnect"});
  // sendToken is refused in the very state that lets setUp and updateConfig pass.
  rows.push_back({"latch clear, connecting: sendToken", latchClear(VpnTunnelState::connecting), "sendToken",
                  "ignore sendToken after user disconnect"});
  // 2. After the user logged out: everything, and rule 1 comes first.
  for (const char* m : {"mfaRequired", "connectionLatency", "updateTrafficStats", "setUp", "someFutureEvent"})
    rows.push_back({std::string("signed out: ") + m, signedOut, m, std::string("ignore ") + m + " after user logged out"});
  // The comma operator runs both steps, so two rules match. The expected text is that of the user
  // disconnect, which proves it is asked before the sign-out.
  rows.push_back({"signed out after a user disconnect", [&] { signedOut(), userDisconnected(); }, "disconnect",
                  "ignore disconnect after user disconnect"});
  // 3. Terminal events within 3 s of a logout, before the session is ready.
  for (const char* m : {"logout", "disconnect", "reconnect", "stopReconnect"})
    rows.push_back({std::string("recent logout: ") + m, recent, m,
                    std::string("ignore stale ") + m + " after recent local logout"});
  // A running connect attempt lifts the rule for disconnect but not for reconnect, as the next row
  // shows.
  rows.push_back({"recent logout, connecting: disconnect passes", [this] { recentLogout(), connecting(); },
                  "disconnect", "ACTION_DISCONNECT intent=UserIntent.userConnect"});
  rows.push_back({"recent logout, connecting: reconnect", [this] { recentLogout(), connecting(); }, "reconnect",
                  "ignore stale reconnect after recent local logout"});
  rows.push_back({"recent logout, session ready", [this] { recentLogout(), connecting(), rig->vpn->markSessionReady("t"); },
                  "reconnect", "ACTION_RECONNECT"});
  // A non-zero connectedAtMs marks a connection that was up before, and that is enough for a
  // terminal event to count as current; the 5 has no further meaning.
  rows.push_back({"recent logout, connected before", [this] { recentLogout(), rig->vpn->connectedAtMs().set(5); },
                  "stopReconnect", "STOP_RECONNECT"});
  // Tests the edge of the window: at exactly 3 s the logout no longer counts as recent.
  rows.push_back({"logout 3 s ago", [this] { recentLogout(), loop.advance(3s); }, "reconnect", "ACTION_RECONNECT"});
  // 4. Session events within 3 s of a logout.
  for (const char* m : {"sendToken", "updateTrafficStats", "connectionUnhealthy", "connectionHealthy", "setUp"})
    rows.push_back({std::string("recent logout: ") + m, recent, m,
                    std::string("ignore stale ") + m + " after recent local logout"});
  // getConfig is judged by key: the client key K2 differs from the remembered session key K1, so
  // the event is taken as belonging to an earlier connection.
  rows.push_back({"recent logout: getConfig of another key",
                  [this] {
                    recentLogout();
                    rig->virtualNetwork->clientPubKey = "K2";
                    GrpcStreamChannelDesktop::setCurrentSessionConfigKey("K1");
                  },
                  "getConfig", "ignore stale getConfig after recent local logout"});
  // Both keys are K2, so the event passes the rules in spite of the recent logout. The handler
  // then refuses it on its own grounds.
  rows.push_back({"recent logout: getConfig of the current key",
                  [this] {
                    recentLogout();
                    rig->virtualNetwork->clientPubKey = "K2";
                    GrpcStreamChannelDesktop::setCurrentSessionConfigKey("K2");
                  },
                  "getConfig", "GET_CONFIG accept=false"});
  rows.push_back({"recent logout: latency passes", recent, "connectionLatency", ""});
  // An unknown method is neither ignored by a rule nor logged by a handler, so it leaves no line
  // with this tag.
  rows.push_back({"nothing in the way", none, "someFutureEvent", ""});

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The latch, the time of the last logout and the keys would carry over from one row to the
    // next, so each row gets a new build.
    rebuild();
    row.arrange();
    // The arrangement logs too. Clearing here makes lines[0] the first line caused by the event
    // itself.
    rig->lines.clear();
    send(row.method);
    const auto lines = linesTagged("desktop.grpc");
    if (row.expect.rfind("ignore", 0) == 0) {
      // Comparing the whole list shows that nothing was logged after the ignore line, so no
      // handler started.
      EXPECT_EQ(lines, std::vector<std::string>{row.expect});
      EXPECT_EQ(monitor->shown + monitor->cleared, 0);
      continue;
    }
    // Catches the wording shared by the user-disconnect and the sign-out rule. A line about a
    // recent logout would fail the comparison of the first line or the check for no lines below.
    for (const auto& line : lines) EXPECT_EQ(line.find(" after user"), std::string::npos) << line;
    if (row.expect.empty()) {
      EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines[0]);
    } else {
      // Has to be an ASSERT, because lines[0] is read next and an empty list would make that
      // undefined.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind(row.expect, 0), 0u) << lines[0];
    }
  }
}

// ---- payload forms

TEST_F(GrpcStreamEventsTest, PayloadForms) {
  // One payload sent to one method during a connect attempt, with the line it must log, whether
  // the session ends up ready and which port health resets it causes.
  struct Row {
    std::string name;
    std::string method;
    Value data;
    std::string line;  // a line that must be logged, as "<tag>|<text start>"
    bool ready;        // the session is ready afterwards
    std::vector<std::string> portHealthResets;
  };
  const Bytes stream = bytesOf(configStream());
  const std::string b64 = base64(stream);
  // The log names the number of bytes, so bytes and integer list must both report the serialized
  // size.
  const std::string size = std::to_string(stream.size());
  const std::vector<Row> rows = {
      {"setUp bytes", "setUp", Value(stream), "desktop.grpc|ACTION_SETUP bytes=" + size, true, {"setUp"}},
      {"setUp integer list", "setUp", Value(integerList(stream)), "desktop.grpc|ACTION_SETUP bytes=" + size, true,
       {"setUp"}},
      {"setUp text refused", "setUp", Value(b64), "desktop.grpc|ACTION_SETUP: unsupported payload type=String", false,
       {}},
      {"setUp map refused", "setUp", Value(ValueMap{{"data_b64", Value(b64)}}),
       "desktop.grpc|ACTION_SETUP: unsupported payload type=Map", false, {}},
      {"setUp no message", "setUp", Value(kNoMessage), "WireGuard|grpc_stream handler error: ", false, {}},
      {"setUp malformed proxy range", "setUp", Value(bytesOf(configStream("n1", "", "203.0.113.7:51820", "10.0.0.0/99"))),
       "WireGuard|grpc_stream handler error: ", false, {}},
      {"getConfig bytes", "getConfig", Value(stream), "desktop.grpc|GET_CONFIG bytes=" + size, true, {"getConfig"}},
      {"getConfig text refused", "getConfig", Value("x"), "desktop.grpc|GET_CONFIG: unsupported payload type=String",
       false, {}},
      {"updateConfig data_b64 in a map", "updateConfig", Value(ValueMap{{"data_b64", Value(b64)}}),
       "desktop.grpc|UPDATE_CONFIG carried data_b64, markSessionReady succeeded", true, {}},
      {"updateConfig as UTF-8 JSON bytes", "updateConfig", Value(bytesOf(R"({"data_b64":")" + b64 + R"("})")),
       "desktop.grpc|UPDATE_CONFIG carried data_b64, markSessionReady succeeded", true, {}},
      {"updateConfig data_b64 of no message", "updateConfig", Value(ValueMap{{"data_b64", Value(base64(kNoMessage))}}),
       "desktop.grpc|UPDATE_CONFIG data_b64 parse failed: ", false, {}},
      {"updateConfig data_b64 not Base64", "updateConfig", Value(ValueMap{{"data_b64", Value("*** not base64")}}),
       "desktop.grpc|UPDATE_CONFIG intent=", false, {}},
      {"updateConfig non-map", "updateConfig", Value("data_b64"), "desktop.grpc|UPDATE_CONFIG intent=", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rebuild();
    // The session can only become ready with the user's intent at connect; without this step the
    // accepted rows would fail for a reason that has nothing to do with the payload.
    connecting();
    send(row.method, row.data);
    EXPECT_TRUE(hasLineStarting(row.line)) << row.line;
    EXPECT_EQ(rig->vpn->sessionReady(), row.ready);
    EXPECT_EQ(portHealthResets, row.portHealthResets);
    if (row.ready) {
      // The reason is the method's name, except that updateConfig reports updateConfig_data_b64.
      // The closing blank keeps a longer reason from matching.
      EXPECT_TRUE(hasLineStarting("vpn.state|markSessionReady reason=" +
                                  (row.method == "updateConfig" ? std::string("updateConfig_data_b64") : row.method) +
                                  " "));
      EXPECT_EQ(rig->virtualNetwork->connectionResponse.value().onlineconfig().networkid(), "n1");
      EXPECT_EQ(rig->virtualNetwork->clientVirtualIP.value(), "100.64.1.2");
      EXPECT_FALSE(rig->virtualNetwork->actualAllowedIPs.empty());
    }
    // Both rows start with the intent line. A payload that is a map gets one further line, a
    // payload that is no map none, which tells the two refusals apart.
    if (row.line.rfind("desktop.grpc|UPDATE_CONFIG intent=", 0) == 0)
      EXPECT_EQ(linesTagged("desktop.grpc").size(), row.name == "updateConfig non-map" ? 1u : 2u);
    // A refused type is an ordinary return and not an exception, so the listener's error line must
    // not appear.
    if (row.name == "getConfig text refused") EXPECT_FALSE(hasLineStarting("WireGuard|"));
  }

  // A getConfig that cannot be read fails without a word.
  rebuild();
  connecting();
  send("getConfig", Value(kNoMessage));
  EXPECT_FALSE(rig->vpn->sessionReady());
  EXPECT_FALSE(hasLineStarting("WireGuard|"));

  // The data of map events may be a map or JSON text as bytes; anything else is empty.
  for (const Value& data : {Value(ValueMap{{"recvTotal", 2048}, {"sentTotal", 1024}}),
                            Value(bytesOf(R"({"recvTotal":2048,"sentTotal":"1024"})"))}) {
    // The two rounds carry the same totals as a map and as JSON bytes, where sentTotal is the text
    // "1024" and still counts as a number.
    rebuild();
    connecting();
    send("updateTrafficStats", data);
    EXPECT_DOUBLE_EQ(rig->traffic.receivedSessionBytes(), 2048);
    EXPECT_DOUBLE_EQ(rig->traffic.sentSessionBytes(), 1024);
  }
  // No rebuild comes before this: the text is taken as empty data, so the 2048 of the last round
  // has to stand.
  send("updateTrafficStats", Value("recvTotal=1"));
  EXPECT_DOUBLE_EQ(rig->traffic.receivedSessionBytes(), 2048);
}

TEST_F(GrpcStreamEventsTest, SetUpShowsTheConfiguredNetworkAndNodeAsConnected) {
  // The manager's network list is answered from this value, and the group g1 matches the user
  // group set next, so n1 can be found without a further step.
  rig->manager.networks = {std::vector<connection::NetworkInfo>{testsupport::VpnRig::network("n1", "g1")}, {}};
  rig->virtualNetwork->userGroup = "g1";
  connecting();
  send("setUp", Value(bytesOf(configStream("n1", "a"))));
  // The handler has asked for the nodes and waits. The test answers by hand, which shows that the
  // node is resolved from the manager's reply.
  ASSERT_EQ(rig->manager.nodeCalls.size(), 1u);
  rig->manager.nodeCalls[0].answer.complete({std::vector{testsupport::VpnRig::node("a")}, {}});
  loop.drain();
  // The optional has to be checked with ASSERT before it is dereferenced.
  ASSERT_TRUE(rig->controller->connectedNetwork.value().has_value());
  EXPECT_EQ(rig->controller->connectedNetwork.value()->id(), "n1");
  ASSERT_TRUE(rig->controller->connectedServer.value().has_value());
  EXPECT_EQ(rig->controller->connectedServer.value()->id(), "a");
  EXPECT_TRUE(rig->vpn->sessionReady());
}

// ---- configuration updates

TEST_F(GrpcStreamEventsTest, UpdateConfigOfAPreviousConnectionChangesNothing) {
  connecting();
  // The client key in use now. An update that names a different publicKey belongs to an earlier
  // connection.
  rig->virtualNetwork->clientPubKey = "key-now";
  rig->virtualNetwork->userGroup = "g-now";
  app::UserLoginStorage::setNetwork("n-now");
  app::UserLoginStorage::setServerId("node-now");
  // Every field differs from the current state, and data_b64 holds a valid configuration, so a
  // single field applied by mistake would show in one of the checks below.
  const ValueMap stale{{"publicKey", "key-before"},
                       {"networkId", "n-old"},
                       {"serviceNodeId", "node-old"},
                       {"userGroup", "g-old"},
                       {"autoSelect", "false"},
                       {"data_b64", Value(base64(bytesOf(configStream("n-old"))))}};
  send("updateConfig", Value(stale));
  // The handler logs its state, compares the keys and stops. The payload line that an accepted
  // update writes is absent.
  EXPECT_EQ(linesTagged("desktop.grpc"),
            (std::vector<std::string>{"UPDATE_CONFIG intent=UserIntent.userConnect lifecycle=VpnTunnelState.connecting",
                                      "ignore stale updateConfig for previous connection"}));
  EXPECT_EQ(app::UserLoginStorage::getNetworkID(), "n-now");
  EXPECT_EQ(app::UserLoginStorage::getServerID(), "node-now");
  EXPECT_EQ(rig->virtualNetwork->userGroup, "g-now");
  EXPECT_TRUE(GrpcStreamChannelDesktop::currentSessionConfigKey().empty());
  EXPECT_FALSE(rig->vpn->sessionReady());
  EXPECT_FALSE(rig->virtualNetwork->connectionResponse.value().has_onlineconfig());

  // The current connection's own update is taken: key, group, selection, session.
  rig->manager.networks = {std::vector<connection::NetworkInfo>{testsupport::VpnRig::network("n2", "g2")}, {}};
  // Copies the refused update and replaces values, so autoSelect keeps its "false" and is now
  // applied.
  ValueMap current = stale;
  current.set(Value("publicKey"), Value("key-now"));
  current.set(Value("networkId"), Value("n2"));
  current.set(Value("serviceNodeId"), Value("b"));
  current.set(Value("userGroup"), Value("g2"));
  current.set(Value("grpcHost"), Value("m.example"));
  current.set(Value("grpcPort"), Value(int32_t{7926}));
  current.set(Value("data_b64"), Value(base64(bytesOf(configStream("n2")))));
  rig->lines.clear();
  send("updateConfig", Value(current));
  // One call in total also shows that the refused update had not asked for nodes.
  ASSERT_EQ(rig->manager.nodeCalls.size(), 1u);
  rig->manager.nodeCalls[0].answer.complete({std::vector{testsupport::VpnRig::node("b")}, {}});
  loop.drain();
  // useTls is not in the update and appears as empty text, while the integer port is written out
  // in decimal.
  EXPECT_TRUE(hasLineStarting(
      "desktop.grpc|UPDATE_CONFIG payload networkId=n2 serviceNodeId=b host=m.example port=7926 useTls= autoSelect=false"));
  // The matching key is now remembered as the session's key, the one that getConfig is measured
  // against after a logout.
  EXPECT_EQ(GrpcStreamChannelDesktop::currentSessionConfigKey(), "key-now");
  EXPECT_EQ(rig->virtualNetwork->userGroup, "g2");
  EXPECT_EQ(app::UserLoginStorage::getNetworkID(), "n2");
  EXPECT_EQ(app::UserLoginStorage::getServerID(), "b");
  EXPECT_FALSE(app::UserLoginStorage::getServerAutoSelect());
  ASSERT_TRUE(rig->controller->connectedServer.value().has_value());
  EXPECT_EQ(rig->controller->connectedServer.value()->id(), "b");
  EXPECT_TRUE(rig->vpn->sessionReady());
  EXPECT_TRUE(hasLineStarting("desktop.grpc|UPDATE_CONFIG carried data_b64, markSessionReady succeeded"));
}

TEST_F(GrpcStreamEventsTest, UpdateConfigWithoutKeyIsTakenUnlessALogoutJustHappened) {
  connecting();
  rig->virtualNetwork->clientPubKey = "key-now";
  // With no publicKey there is nothing to compare, so the update is applied. "TRUE" shows that
  // letter case does not matter for the flag.
  const ValueMap update{{"networkId", "n3"}, {"autoSelect", "TRUE"}, {"userGroup", Value()}};
  send("updateConfig", Value(update));
  loop.drain();
  EXPECT_EQ(app::UserLoginStorage::getNetworkID(), "n3");
  EXPECT_TRUE(app::UserLoginStorage::getServerAutoSelect());
  EXPECT_EQ(rig->virtualNetwork->userGroup, std::optional<std::string>("")) << "null counts as empty";
  EXPECT_TRUE(GrpcStreamChannelDesktop::currentSessionConfigKey().empty()) << "only a matching key is remembered";

  rebuild();
  connecting();
  // Without a key the update cannot show which connection it belongs to, so right after a logout
  // it is dropped, even though a connect attempt is running.
  recentLogout();
  rig->lines.clear();
  send("updateConfig", Value(ValueMap{{"networkId", "n4"}}));
  EXPECT_EQ(linesTagged("desktop.grpc").back(), "ignore stale updateConfig after recent local logout");
  // Only the absence of n4 is checked, since the storage stays open across rebuild and may still
  // hold an earlier network.
  EXPECT_NE(app::UserLoginStorage::getNetworkID(), "n4");
}

// ---- session ends

TEST_F(GrpcStreamEventsTest, DisconnectByMessageCode) {
  // One disconnect event with its optional data, the code the handler should read from it and
  // whether that code ends the login.
  struct Row {
    std::string name;
    std::optional<Value> data;
    int code;
    bool logsOut;
  };
  // The code goes through the lenient integer reader: the text "0x08" gives 8, and an event
  // without data gives -1. Only 5 is treated as a logout; the rest, -1 included, lead to a notice.
  const std::vector<Row> rows = {
      {"code 5 is a logout", Value(ValueMap{{"messageCode", 5}}), 5, true},
      {"another code", Value(ValueMap{{"messageCode", 7}}), 7, false},
      {"code as hexadecimal text", Value(ValueMap{{"messageCode", "0x08"}}), 8, false},
      {"no code", std::nullopt, -1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rebuild();
    connecting();
    send("disconnect", row.data);
    EXPECT_TRUE(hasLineStarting("desktop.grpc|ACTION_DISCONNECT intent=UserIntent.userConnect "
                                "lifecycle=VpnTunnelState.connecting vpnDisplayState=VpnDisplayState.connecting "
                                "sessionReady=false messageCode=" +
                                std::to_string(row.code)));
    // The tunnel is stopped exactly once in each case, whether a logout or a notice follows.
    EXPECT_EQ(rig->vpn->stops.size(), 1u) << "the user disconnect ran";
    EXPECT_EQ(logout->performed(), row.logsOut ? 1 : 0);
    EXPECT_EQ(hasLineStarting("desktop.grpc|disconnect messageCode=5, handle as logout"), row.logsOut);
    // On the logout path this event leaves the subscription in place. On the notice path the
    // listener is removed before the dialog is shown, or the removal would have reset the showing
    // code checked below.
    EXPECT_EQ(events->listening(), row.logsOut) << "other codes remove the listener";
    if (row.logsOut) {
      EXPECT_TRUE(logout->steps.contains(QStringLiteral("message LogoutReason.streamLogout ok")));
      // A logout brings its own message through the logout handler, so the notice queue stays out
      // of it.
      EXPECT_TRUE(dialogs().empty());
      continue;
    }
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0]->props().message, connection::VpnConnectionController::getMessage(row.code));
    EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), row.code);
    // After a remote disconnect the user cannot connect again at once; the cooldown must be
    // running while the notice is open.
    EXPECT_TRUE(rig->controller->isConnectCooldownActive.value());
    // The availability rechecks run behind the notice.
    loop.advance(3s);
    // Either line will do: the recheck with this code as its reason, or the note that the rechecks
    // stopped.
    EXPECT_TRUE(hasLineStarting("|Network availability recheck reason=remote_disconnect_" + std::to_string(row.code)) ||
                hasLineStarting("|Network availability recheck stopped"));
  }
}

TEST_F(GrpcStreamEventsTest, LogoutIsDroppedWhileALogoutRuns) {
  connecting();
  rig->vpn->connectedAtMs().set(5);  // connected before: not stale after the logout
  // Each step of the logout takes a second, so it still holds the lock when the event arrives.
  logout->stepDelay = 1s;
  auto running = app::BaseLogoutHandler::logout(app::LogoutReason::tokenExpired, app::LogoutType::tokenExpired);
  // Lets the logout run as far as its first wait, by which time it has taken the lock.
  loop.drain();
  ASSERT_TRUE(app::LogoutLocker::isBusy());
  rig->lines.clear();
  send("logout");
  // The list holds the ignore line alone, so the event did not even start its handler, and no
  // tunnel stop follows from it.
  EXPECT_EQ(linesTagged("desktop.grpc"), std::vector<std::string>{"ignore logout while logout in progress"});
  EXPECT_TRUE(rig->vpn->stops.empty());
  // Enough time for the delayed steps to finish; one performed logout shows that the dropped event
  // started no second one.
  loop.advance(10s);
  EXPECT_EQ(logout->performed(), 1);

  // A second logout event while the first still waits for the disconnect, before
  // the lock is taken: the disconnect already set the user's intent.
  rebuild();
  connecting();
  // Holds the stop request, which opens the gap between the user disconnect and the taking of the
  // lock.
  rig->vpn->stopAnswer = testsupport::FakeVpnService::Answer::held;
  send("logout");
  EXPECT_TRUE(hasLineStarting("ResilientGrpcStream|ACTION_LOGOUT"));
  ASSERT_EQ(rig->vpn->heldStops(), 1u);
  // The lock is still free here, so it cannot be what stops the second event.
  EXPECT_FALSE(app::LogoutLocker::isBusy());
  send("logout");
  // The first event has already set the intent to userDisconnect, so the second falls under the
  // user-disconnect rule. Without that it would start a second logout as soon as the stop is
  // released.
  EXPECT_EQ(countLinesStarting("desktop.grpc|ignore logout after user disconnect"), 1);
  // The first handler resumes from here and carries its logout through to the end, once.
  ASSERT_TRUE(rig->vpn->releaseStop());
  loop.drain();
  EXPECT_EQ(logout->performed(), 1);
  EXPECT_TRUE(logout->steps.contains(QStringLiteral("message LogoutReason.streamLogout ok")));
  EXPECT_FALSE(app::LogoutLocker::isBusy());
}

TEST_F(GrpcStreamEventsTest, AFailedUserDisconnectIsLoggedAndTheLogoutGoesOn) {
  connecting();
  // The stop request throws. The handler logs it and goes on, because a tunnel that fails to stop
  // must not keep the user logged in.
  rig->vpn->stopAnswer = testsupport::FakeVpnService::Answer::exception;
  send("logout");
  EXPECT_TRUE(hasLineStarting("ResilientGrpcStream|userDisconnect failed: "));
  EXPECT_EQ(logout->performed(), 1);
}

TEST_F(GrpcStreamEventsTest, MfaRequiredDisconnectsAndAsksForTheGate) {
  connecting();
  // Puts a notice on screen first, so that the queue reset done by the MFA path can be seen in the
  // showing code.
  GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(true, 3);
  loop.drain();
  ASSERT_EQ(GrpcStreamChannelDesktop::showingCode(), 3);
  send("mfaRequired");
  EXPECT_TRUE(hasLineStarting("desktop.grpc|ACTION_MFA_REQUIRED disconnect and request MFA"));
  EXPECT_EQ(GrpcStreamChannelDesktop::showingCode(), GrpcStreamChannelDesktop::kNoCode);
  // The subscription ends with the disconnect, so the stream that asked for MFA sends no further
  // events to the handler.
  EXPECT_FALSE(events->listening());
  EXPECT_EQ(rig->vpn->stops.size(), 1u);
  EXPECT_TRUE(rig->controller->isConnectCooldownActive.value());
  // The gate receives a text key and not a finished sentence, and it is called once.
  EXPECT_EQ(mfaCodes, std::vector<QString>{QStringLiteral("shared.auth.mfa.needed")});
  // Asking for MFA is not a logout: the tunnel goes down but the login stays.
  EXPECT_EQ(logout->performed(), 0);
}

// ---- health, latency, traffic, reconnects, tokens

TEST_F(GrpcStreamEventsTest, HealthAndLatency) {
  connecting();
  // A value other than 0, so that the reset of the latency by the unhealthy event can be seen.
  rig->controller->updateUdpProbeLatency(80);
  send("connectionUnhealthy", Value(ValueMap{{"reason", "probe_timeout"}, {"isDmg", "true"}}));
  EXPECT_EQ(rig->controller->udpProbeLatencyMs.value(), 0);
  EXPECT_EQ(monitor->shown, 1);
  EXPECT_TRUE(hasLineStarting("desktop.grpc.unhealthy|connectionUnhealthy received reason=probe_timeout isDmg=false "
                              "display=VpnDisplayState.connecting"))
      << "only the boolean true is a disk-image flag";
  send("connectionHealthy");
  EXPECT_EQ(monitor->cleared, 1);
  EXPECT_TRUE(hasLineStarting("desktop.grpc.unhealthy|connectionHealthy received display=VpnDisplayState.connecting"));

  // One reported latency, the value shown afterwards and how many times the unhealthy notice was
  // cleared.
  struct Row {
    std::optional<Value> latency;
    int shown;  // latency afterwards
    int clears;
  };
  // 42 is taken as it is, the text "17.9" is cut to 17, and a missing value counts as 0 and still
  // clears the notice. A negative value is dropped: 55 stays and nothing is cleared.
  for (const Row& row : {Row{Value(42), 42, 1}, Row{Value("17.9"), 17, 1}, Row{std::nullopt, 0, 1},
                         Row{Value(-5), 55, 0}}) {
    // Each row starts from 55, so a value left by the previous row cannot pass for a result.
    rig->controller->updateUdpProbeLatency(55);
    // The monitor is not rebuilt between rows, so the difference is compared and not the running
    // total.
    const int before = monitor->cleared;
    ValueMap data;
    if (row.latency) data.append(Value("latencyMs"), *row.latency);
    send("connectionLatency", Value(data));
    EXPECT_EQ(rig->controller->udpProbeLatencyMs.value(), row.shown);
    EXPECT_EQ(monitor->cleared - before, row.clears);
  }
}

TEST_F(GrpcStreamEventsTest, TrafficFromTheServerAndFromTheTunnel) {
  connecting();
  // fromServer selects the meaning of the event: trafficUsed goes to the user's quota and the
  // session totals are passed over, so recvTotal=99 leaves the received bytes at 0.
  send("updateTrafficStats", Value(ValueMap{{"fromServer", 1.9}, {"trafficUsed", "1048576"}, {"recvTotal", 99}}));
  EXPECT_EQ(user->accessControl.value()->usedBytes(), 1048576) << "1.9 counts as 1";
  EXPECT_DOUBLE_EQ(rig->traffic.receivedSessionBytes(), 0);

  // The start time only moves back: 6000 leaves 5000 in place, and 4000.7 is cut to 4000 and
  // replaces it.
  rig->vpn->connectedAtMs().set(5000);
  send("updateTrafficStats", Value(ValueMap{{"recvTotal", 300}, {"sentTotal", 100}, {"connectedAtMs", 6000}}));
  EXPECT_DOUBLE_EQ(rig->traffic.receivedSessionBytes(), 300);
  EXPECT_EQ(rig->vpn->connectedAtMs().value(), 5000) << "a later start does not replace an earlier one";
  send("updateTrafficStats", Value(ValueMap{{"recvTotal", 400}, {"sentTotal", 100}, {"connectedAtMs", 4000.7}}));
  EXPECT_EQ(rig->vpn->connectedAtMs().value(), 4000);

  // After a user disconnect only the server's figure is taken.
  rig->vpn->updateIntent(UserIntent::userDisconnect);
  // The intent is userDisconnect now, so the tunnel's totals count as stale and the 400 from
  // before has to stay.
  send("updateTrafficStats", Value(ValueMap{{"recvTotal", 900}, {"sentTotal", 900}}));
  EXPECT_DOUBLE_EQ(rig->traffic.receivedSessionBytes(), 400);
  EXPECT_TRUE(hasLineStarting("desktop.traffic|ignore stale native session stats after local disconnect"));
  // The server's figure belongs to the account and not to the tunnel session, so it is still
  // taken.
  send("updateTrafficStats", Value(ValueMap{{"fromServer", 1}, {"trafficUsed", 2048}}));
  EXPECT_EQ(user->accessControl.value()->usedBytes(), 2048);
}

TEST_F(GrpcStreamEventsTest, ReconnectAndStopReconnect) {
  connecting();
  // A reconnect is shown as reconnecting only on top of a connection that is up, so the lifecycle
  // has to be connected first.
  rig->vpn->updateLifecycle(VpnTunnelState::connected);
  send("reconnect");
  EXPECT_TRUE(rig->vpn->grpcStreamReconnect());
  EXPECT_TRUE(rig->vpn->retrying());
  EXPECT_EQ(rig->controller->vpnDisplayState.value(), VpnDisplayState::reconnecting);

  send("stopReconnect");
  EXPECT_TRUE(hasLineStarting("desktop.grpc|STOP_RECONNECT"));
  EXPECT_FALSE(rig->vpn->grpcStreamReconnect());
  EXPECT_FALSE(rig->vpn->retrying());
  EXPECT_EQ(rig->vpn->streamRecoveries, 1) << "it was showing reconnecting";
  // Nothing is reconnecting any more, so this event must not report a second recovery.
  send("stopReconnect");
  EXPECT_EQ(rig->vpn->streamRecoveries, 1);

  // The lifecycle changes while the intent stays at connect, so the ignore rules let the event
  // pass. The handler itself refuses it, after its own first line.
  rig->vpn->updateLifecycle(VpnTunnelState::disconnected);
  rig->lines.clear();
  send("reconnect");
  EXPECT_EQ(linesTagged("desktop.grpc"),
            (std::vector<std::string>{"ACTION_RECONNECT",
                                      "ignore reconnect after local disconnect lifecycle=VpnTunnelState.disconnected"}));
  EXPECT_FALSE(rig->vpn->grpcStreamReconnect());
}

TEST_F(GrpcStreamEventsTest, SendTokenStoresBothTextTokens) {
  connecting();
  // One sendToken event and the access token that must be stored after it.
  struct Row {
    ValueMap data;
    QString access;
  };
  // The rows share one build and run in this order. A refresh token that is a number, an empty
  // access token and a missing refresh token each leave the old pair alone; only two non-empty
  // texts are stored, and that row comes last because it changes the starting value.
  for (const Row& row : {Row{{{"accessToken", "a-2"}, {"refreshToken", 5}}, "token-1"},
                         Row{{{"accessToken", ""}, {"refreshToken", "r-2"}}, "token-1"},
                         Row{{{"accessToken", "a-2"}}, "token-1"},
                         Row{{{"accessToken", "a-2"}, {"refreshToken", "r-2"}}, "a-2"}}) {
    send("sendToken", Value(row.data));
    EXPECT_EQ(app::UserLoginStorage::getAccessToken(), row.access);
  }
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken(), "r-2");
}

// ---- events side by side

TEST_F(GrpcStreamEventsTest, EventsInterleaveAtTheirWaits) {
  connecting();
  // Both waits are held by the test, so it decides in which order the two suspended handlers go
  // on.
  rig->vpn->stopAnswer = testsupport::FakeVpnService::Answer::held;
  resolver.hold = true;
  // An update waits for its allowed-IP calculation (the endpoint is a name).
  send("updateConfig",
       Value(ValueMap{{"data_b64", Value(base64(bytesOf(configStream("n1", "", "node.example:51820"))))}}));
  // The update is suspended in the host lookup: its configuration has been read, but the session
  // has not been marked ready.
  ASSERT_EQ(resolver.waiting.size(), 1u);
  // A logout waits for the disconnect.
  send("logout");
  ASSERT_EQ(rig->vpn->heldStops(), 1u);
  // Meanwhile later events are handled at once.
  send("connectionLatency", Value(ValueMap{{"latencyMs", 23}}));
  // The value arrives while two handlers are still waiting, so events are not queued behind one
  // another.
  EXPECT_EQ(rig->controller->udpProbeLatencyMs.value(), 23);
  EXPECT_EQ(logout->performed(), 0);
  EXPECT_FALSE(rig->vpn->sessionReady());

  // The update finishes after the disconnect took the intent: the session stays unready.
  resolver.releaseAll();
  loop.drain();
  // The prefix stops before the outcome, because this time the configuration is carried but the
  // session is not marked ready.
  EXPECT_TRUE(hasLineStarting("desktop.grpc|UPDATE_CONFIG carried data_b64"));
  EXPECT_TRUE(hasLineStarting("vpn.state|ignore markSessionReady after user disconnect reason=updateConfig_data_b64"));
  // The resumed update has to look at the intent again. Relying on the state from before its wait
  // would mark a session ready that the logout is just ending.
  EXPECT_FALSE(rig->vpn->sessionReady());
  ASSERT_TRUE(rig->vpn->releaseStop());
  loop.drain();
  for (auto& l : rig->lines) std::cerr << l << "\n";
  // The logout ran exactly once, and only after its own stop was released; the update finishing in
  // between did not set it off.
  EXPECT_EQ(logout->performed(), 1);
}

}  // namespace
