// The start-up registrations: what is there after they ran, which lazy services
// wait for their first user, the one platform VPN service swept before it was
// registered, the logout handler, the tray's start state and the MFA prompt's
// continue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/connection/control/base_vpn_stage_monitor.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/network_list/network_node_memory_cache.h"
#include "app/shared/modules/connection/tunnel_config/connection_snapshot_storage.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network_service.h"
#include "app/shared/common/language/app_version_service.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/user_service/user_service.h"
#include "app/shared/modules/connection/network_list/registered_network_list_service.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"
#include "app/yarv/bindings/desktop_main_bindings.h"
#include "app/yarv/bindings/navigation_rail_controller.h"
#include "app/yarv/grpc_stream/control_stream_call.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"
#include "app/yarv/window/custom_title_bar.h"
#include "app/yarv/logout/yarv_logout_service.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/vpn/desktop_vpn_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/test_manager.h"

namespace {

using testmanager::Reply;
using testmanager::StreamStep;

// The manager's name as the network's name service answers it.
class FixedResolver final : public orbelan::net::Ipv4Resolver {
 public:
  // The name asked for is ignored: each lookup gets the same list, so a test decides where a
  // channel connects without a real name service.
  explicit FixedResolver(std::vector<std::string> answer) : answer_(std::move(answer)) {}
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return answer_; }

 private:
  std::vector<std::string> answer_;
};

// A tunnel-open answer whose proxy range holds the manager.
connection::ConnectionStream tunnelAnswer(const std::string& proxyRange) {
  connection::ConnectionStream stream;
  auto& config = *stream.mutable_onlineconfig();
  config.set_serviceendpoint("203.0.113.7:51820");
  // Only this range differs between callers. The network and node ids below are the ones the test
  // asks for, and they come back in the key of the stored snapshot.
  config.add_proxycidrs(proxyRange);
  config.mutable_wireguard()->set_servicepublickey("c2VydmljZQ==");
  config.mutable_wireguard()->set_servicevirtualip("10.99.0.1");
  config.mutable_wireguard()->set_clientvirtualip("10.99.3.4");
  config.set_networkid("net-1");
  config.set_servicenodeid("node-1");
  return stream;
}

// Gives each test its own storage folder and an in-memory secret store, but leaves the
// registrations to the test, because tests differ in the parts they replace. Locator, logout
// handler and prompt presenter are process-wide, so TearDown has to undo them for the next test.
class DesktopBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // Runs an event loop until the coroutine has finished, so storage is open before a test body
    // or the registrations begin.
    QCoro::waitFor(app::AppStorage::open(folder.path(), std::make_shared<platform::InMemorySecretStore>()));
  }
  void TearDown() override {
    // The global handler is a plain pointer to a service that the locator owns, so it is withdrawn
    // before the locator lets go of that service.
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    app::MfaGatekeeper::instance().setPresenter(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    // Work left over from the destroyed services runs here, while storage is still open. Closing
    // storage first would pull it away from under that work.
    loop.drain();
    app::AppStorage::close();
  }

  // The default empty token stands for a start without a stored login.
  void runBindings(QString storedToken = {}) {
    yarv::DesktopBindingsParts parts;
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    // Captures the token by value: the function is kept in the parts and may be called after
    // runBindings() has returned.
    parts.accessToken = [storedToken] { return storedToken; };
    parts.vpn.sweepTempConfigs = [this]() -> kit::Task<void> {
      ++sweeps;
      // Asks at the moment of the sweep, since afterwards the service is registered either way and
      // the order could no longer be seen.
      vpnRegisteredAtSweep = kit::Locator::instance().isRegistered<connection::VpnService>();
      co_return;
    };
    // The bindings object lives only for this statement, so whatever must last has to be held by
    // the locator or in process-wide state.
    yarv::DesktopMainBindings(std::move(parts)).dependencies();
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  int sweeps = 0;
  // Starts as true, so the check for false passes only when the sweep really ran and wrote it.
  bool vpnRegisteredAtSweep = true;
};

TEST_F(DesktopBindingsTest, RegistersEveryServiceAndSweepsBeforeTheOneVpnServiceIsRegistered) {
  runBindings();
  auto& locator = kit::Locator::instance();
  EXPECT_TRUE(locator.isRegistered<app::UserModel>());
  EXPECT_TRUE(locator.isRegistered<connection::VirtualNetwork>());
  EXPECT_TRUE(locator.isRegistered<yarv::TrayController>());
  EXPECT_TRUE(locator.isRegistered<yarv::NavigationRailController>());
  EXPECT_TRUE(locator.isRegistered<connection::VpnConnectionController>());
  EXPECT_TRUE(locator.isRegistered<connection::BaseVpnStageMonitor>());
  EXPECT_TRUE(locator.isRegistered<yarv::YarvLogoutService>());

  EXPECT_EQ(sweeps, 1);
  EXPECT_FALSE(vpnRegisteredAtSweep);
  auto first = locator.find<connection::VpnService>();
  // A second lookup must give the same object: two VPN services would each believe they control
  // the tunnel.
  auto second = locator.find<connection::VpnService>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The service is registered under its base type; the cast shows that the desktop class stands
  // behind it.
  EXPECT_NE(std::dynamic_pointer_cast<yarv::DesktopVpnService>(first), nullptr);
  // The count is checked again after the lookups, so building the service lazily does not sweep a
  // second time.
  EXPECT_EQ(sweeps, 1);

  // Every logout from now on runs the shell's sequence.
  EXPECT_EQ(app::BaseLogoutHandler::globalInstance(), locator.find<yarv::YarvLogoutService>().get());
  EXPECT_EQ(locator.find<yarv::NavigationRailController>()->selectedIndex.value(), std::nullopt);
}

TEST_F(DesktopBindingsTest, RegistersInTheOrderTheConstructorsNeedAndBuildsLazyServicesOnFirstUse) {
  // One entry of the watch's log. The name passed beside the type is not kept, so two names for
  // one type would count as the same registration below.
  struct Registration {
    std::type_index type;
    bool lazy;
  };
  std::vector<Registration> seen;
  // The watch must be set before the bindings run. It refers to the local list, so it is removed
  // as soon as they are done.
  kit::Locator::instance().setRegistrationWatch(
      [&seen](std::type_index type, const QString&, bool lazy) { seen.push_back({type, lazy}); });
  runBindings();
  kit::Locator::instance().setRegistrationWatch(nullptr);

  // The table's types in its order, with their kind; helpers the grpc client
  // registers beside it may sit in between.
  const std::vector<Registration> table = {
      {typeid(app::UserModel), false},
      {typeid(connection::VirtualNetwork), false},
      {typeid(yarv::TrayController), false},
      {typeid(app::AppVersionService), false},
      {typeid(app::YarvManager), false},
      {typeid(app::ManagerConfig), false},
      {typeid(orbelan::net::GrpcClient), false},
      {typeid(app::LoginRepository), false},
      {typeid(app::UserRepository), false},
      {typeid(app::LoginService), true},
      {typeid(app::UserService), true},
      {typeid(app::DeviceService), true},
      {typeid(connection::NetworkNodeMemoryCache), true},
      {typeid(connection::RegisteredNetworkListService), true},
      {typeid(connection::VirtualNetworkService), true},
      {typeid(yarv::GrpcStreamClient), false},
      {typeid(yarv::YarvLogoutService), false},
      {typeid(yarv::NavigationRailController), false},
      {typeid(yarv::CustomTitleController), false},
      {typeid(connection::VpnConnectionController), false},
      {typeid(connection::BaseVpnStageMonitor), true},
      {typeid(connection::VpnService), true},
  };
  // Walks both lists forward only. With A, X, B seen and A, B expected, A matches at 0, X is
  // skipped and B matches at 2. Had B been registered before A, the search for it would run to the
  // end of the list and fail the assertion.
  size_t at = 0;
  for (const auto& expected : table) {
    while (at < seen.size() && seen[at].type != expected.type) ++at;
    ASSERT_LT(at, seen.size()) << expected.type.name() << " missing or out of order";
    EXPECT_EQ(seen[at].lazy, expected.lazy) << expected.type.name();
  }
  // Covers the helpers too, not just the table: each type in the log must occur exactly once.
  for (const auto& registration : seen) {
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const Registration& r) { return r.type == registration.type; }), 1)
        << registration.type.name() << " registered twice";
  }

  auto& locator = kit::Locator::instance();
  // Looked up by the connection controller, so built already.
  EXPECT_TRUE(locator.isBuilt<connection::VirtualNetworkService>());
  EXPECT_TRUE(locator.isBuilt<connection::NetworkNodeMemoryCache>());
  EXPECT_TRUE(locator.isBuilt<connection::RegisteredNetworkListService>());
  // Their first user builds these.
  EXPECT_FALSE(locator.isBuilt<app::LoginService>());
  EXPECT_FALSE(locator.isBuilt<app::UserService>());
  EXPECT_FALSE(locator.isBuilt<app::DeviceService>());
  EXPECT_FALSE(locator.isBuilt<connection::BaseVpnStageMonitor>());
  // A lookup builds the service, so the checks for "not built" have to stand before this line.
  // From here on the same question must answer true.
  EXPECT_NE(locator.find<app::LoginService>(), nullptr);
  EXPECT_TRUE(locator.isBuilt<app::LoginService>());
  EXPECT_NE(locator.find<connection::BaseVpnStageMonitor>(), nullptr);
  EXPECT_TRUE(locator.isBuilt<connection::BaseVpnStageMonitor>());
}

// The registered network service keeps the manager outside the tunnel, from the
// stored manager address or, when its name no longer resolves, from the address the
// manager channel dialled; and the connection snapshot is kept for the account under
// the user group that the control stream was opened with.
TEST_F(DesktopBindingsTest, TheManagerStaysOutsideTheTunnelAndTheSnapshotIsKept) {
  // Started before the table of cases, because the addresses there contain the port it was given.
  testmanager::TestManager manager;
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  const std::string port = std::to_string(manager.port());
  struct Case {
    const char* name;
    QString lastManager;
    // The address the manager channel joins; the name service answers 127.0.0.1.
    std::string joined;
    std::string proxyRange;
    // The address that must not be routed through the tunnel. In both cases it lies inside
    // proxyRange, so leaving it out forces the range to be split.
    std::string excluded;
  };
  const Case cases[] = {
      {"stored address", "198.51.100.7:7926", "127.0.0.1:" + port, "198.51.100.0/24", "198.51.100.7"},
      {"name that no longer resolves", QString::fromStdString("manager.invalid:" + port), "manager.invalid:" + port,
       "127.0.0.0/24", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored before the registrations, so that the services find it as the last manager from the
    // start.
    app::ConnectionHistoryManager().addLastConnection(c.lastManager);
    yarv::DesktopBindingsParts parts;
    // Built anew for each case, since the bindings take the parts over by move.
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    // Points each name at the loopback address, so even "manager.invalid" reaches the test manager
    // through the channel.
    parts.grpc.resolver = std::make_shared<FixedResolver>(std::vector<std::string>{"127.0.0.1"});
    parts.grpc.loadManagerConfig = [](std::string) -> kit::Task<void> { co_return; };
    parts.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    yarv::DesktopMainBindings(std::move(parts)).dependencies();
    auto& locator = kit::Locator::instance();
    // Real time only: a join given up on virtual time would leave its connect
    // thread running into the end of the process.
    const auto pump = [this](const std::function<bool()>& done) {
      QElapsedTimer guard;
      guard.start();
      // A missing answer ends the wait after 30 seconds of real time and fails the assertion
      // instead of hanging the run.
      while (!done() && guard.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        loop.drain();
      }
      return done();
    };
    auto client = locator.find<orbelan::net::GrpcClient>();
    bool joined = false;
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would stay in the lambda object, which is gone at the
    // end of this statement although the coroutine is still waiting.
    auto joining = [](std::shared_ptr<orbelan::net::GrpcClient> c, std::string address, bool* done) -> kit::Task<void> {
      auto init = c->initializeGrpcFromAddress(address, false);
      co_await init;
      *done = true;
    }(client, c.joined, &joined);
    ASSERT_TRUE(pump([&] { return joined; }));
    ASSERT_TRUE(client->isConnected());
    // Set before the configuration is fetched and processed, because the account id is the first
    // part of the snapshot's key.
    app::UserModel::instance()->accountId = QStringLiteral("acct-1");
    auto network = locator.find<connection::VirtualNetwork>();
    // Empty at this point, so the group found later can only come from opening the stream.
    ASSERT_FALSE(network->userGroup.has_value());

    // The connect's fetch opens the stream with the network's user group; the
    // manager answers with the tunnel's configuration.
    connection::ConnectionStream answer = tunnelAnswer(c.proxyRange);
    answer.set_action(connection::ConnectionStream::ACTION_CONNECT);
    answer.set_timestamp(1);
    // The reply has to be in place before the fetch below opens the stream.
    manager.on("ClientConnectTunnel").reply(Reply::liveStream({StreamStep::frame(answer)}));
    auto streams = locator.find<yarv::GrpcStreamClient>();
    // The outer optional tells whether the coroutine has finished, the inner one whether it got a
    // message. Shared ownership lets the coroutine write its result even if a failed assertion has
    // already left the test body.
    auto fetched = std::make_shared<std::optional<std::optional<yarv::ControlStreamMessage>>>();
    auto fetching = [](std::shared_ptr<yarv::GrpcStreamClient> s, decltype(fetched) into) -> kit::Task<void> {
      *into = co_await s->getClientNodeOnlineConfig(nullptr, nullptr, false, false, "net-1", "node-1", "group-1");
    }(streams, fetched);
    ASSERT_TRUE(pump([&] { return fetched->has_value(); }));
    ASSERT_TRUE(fetched->value().has_value());
    // Looks at the request as it arrived at the manager; the next line looks at what the client
    // remembered. The snapshot's key needs the two to agree.
    EXPECT_EQ(manager.calls("ClientConnectTunnel").back().request<yarv::ControlStreamRequest>().usergroup(), "group-1");
    EXPECT_EQ(network->userGroup, std::optional<std::string>("group-1"));

    auto applying = locator.find<connection::VirtualNetworkService>()->processOnlineConfig(*fetched->value());
    loop.drain();
    EXPECT_EQ(network->managerExcludeIp, c.excluded);
    const std::string allowed = "," + network->actualAllowedIPs + ",";
    // The undivided range would carry the manager's address into the tunnel, so it may not appear;
    // the next line rules out a route for that single address as well.
    EXPECT_EQ(allowed.find("," + c.proxyRange + ","), std::string::npos) << allowed;
    EXPECT_EQ(allowed.find("," + c.excluded + "/32,"), std::string::npos) << allowed;
    // The range's upper half stays routed whole.
    const std::string upperHalf = c.proxyRange.substr(0, c.proxyRange.rfind('.')) + ".128/25";
    EXPECT_NE(allowed.find("," + upperHalf + ","), std::string::npos) << allowed;

    auto snapshots = locator.find<connection::ConnectionSnapshotStorage>();
    ASSERT_NE(snapshots, nullptr);
    // The key is account, network, node and user group, in this order. The group is the one the
    // stream was opened with.
    const auto kept = snapshots->read({"acct-1", "net-1", "node-1", "group-1"});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at("endpoint"), "203.0.113.7:51820");
    // Checks the store itself as well, so the snapshot is more than a value held in memory.
    EXPECT_TRUE(app::AppStorage::store().contains(QStringLiteral("connection_details_snapshot")));

    // The logout sequence forgets it (the manager's side of it fails: none is there).
    bool loggedOut = false;
    auto logout = [](bool* done) -> kit::Task<void> {
      auto call = app::BaseLogoutHandler::logout();
      co_await call;
      *done = true;
    }(&loggedOut);
    // A loop of its own instead of pump(), because the logout needs virtual time to pass: each
    // round adds 500 ms, so the client's timeouts run out and the failing calls come to an end.
    QElapsedTimer guard;
    guard.start();
    while (!loggedOut && guard.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.advance(std::chrono::milliseconds(500));
      loop.drain();
    }
    ASSERT_TRUE(loggedOut);
    // The same key that was found before the logout must now be unknown, and the user group must
    // be gone from the network as well.
    EXPECT_FALSE(snapshots->read({"acct-1", "net-1", "node-1", "group-1"}).has_value());
    EXPECT_FALSE(network->userGroup.has_value());

    bool disposed = false;
    // The stream is closed and the close awaited while locator and manager are still there; the
    // parameter keeps the client alive until then.
    auto disposing = [](std::shared_ptr<yarv::GrpcStreamClient> s, bool* done) -> kit::Task<void> {
      co_await s->disposeStream();
      *done = true;
    }(streams, &disposed);
    ASSERT_TRUE(pump([&] { return disposed; }));
    // Does between two cases what TearDown does after a test: first the handler pointer, then the
    // services it points into. Resetting the scripts keeps this case's stream reply from answering
    // the next one.
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    manager.resetScripts();
  }
}

TEST_F(DesktopBindingsTest, TheTraySignsInAtStartOnlyWithAStoredToken) {
  // The pairs hold the token found at start and the tray state it must lead to: no token gives
  // loggedOut, "t-1" gives loggedIn.
  for (const auto& [token, expected] :
       {std::pair{QString(), yarv::UserStatus::loggedOut}, std::pair{QStringLiteral("t-1"), yarv::UserStatus::loggedIn}}) {
    runBindings(token);
    // Read without draining the loop first, so the state must be right as soon as the
    // registrations return.
    EXPECT_EQ(kit::Locator::instance().find<yarv::TrayController>()->status.value(), expected) << token.toStdString();
    // The bindings run twice in this test, so the first set of services has to be removed before
    // the second is registered.
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
  }
}

TEST_F(DesktopBindingsTest, ContinueFromTheMfaPromptFixesTheWindowAndOpensTheForcedMfaPage) {
  // Nothing hands this object to the code under test, yet the window calls end up in it, so it has
  // to exist before the prompt continues.
  testsupport::RecordingWindowFacility window;
  QWidget host;
  auto* stack = new QStackedWidget(&host);
  kit::Navigator navigator(stack);
  QVariant opened;
  navigator.define("/home", [](const QVariant&) { return new QLabel("home"); });
  navigator.define("/mfa", [&opened](const QVariant& argument) {
    opened = argument;
    return new QLabel("mfa");
  });
  auto home = navigator.replaceAll("/home");
  // The call under test gets only the mode and reaches the page stack through this registration.
  appui::setRootNavigator(&navigator, &host);

  auto continuing = yarv::continueToForcedMfa(app::ForcedMfaMode::setup);
  loop.drain();
  // The drain starts the work, then one virtual second lets its timed steps finish before anything
  // is checked.
  loop.advance(std::chrono::seconds(1));

  // The comparison covers the order too: maximum, minimum, then size. Equal limits of 384 by 728
  // are what stop the user from resizing the window.
  EXPECT_EQ(window.calls, (QStringList{"setMaximumSize 384.0x728.0", "setMinimumSize 384.0x728.0", "setSize 384.0x728.0"}));
  EXPECT_EQ(navigator.currentRoute(), "/mfa");
  // The route alone is not enough: the mode must arrive as the page's argument.
  EXPECT_EQ(opened.value<app::ForcedMfaMode>(), app::ForcedMfaMode::setup);
  appui::setRootNavigator(nullptr, nullptr);
}

// Answers each lookup with an empty list, so the tests of the fixture below do not depend on the
// machine's name service.
class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// The registrations with the grpc client pointed at the test manager.
class BindingsWithManagerTest : public DesktopBindingsTest {
 protected:
  // The base goes first, because the registrations need open storage. They are not run here, since
  // a test may want to store tokens before them.
  void SetUp() override {
    DesktopBindingsTest::SetUp();
    std::string error;
    ASSERT_TRUE(manager.start(&error)) << error;
  }

  // Registers the services and then joins the test manager, so a test starts with a connected
  // client. Tokens that should be there at start must be stored before this call.
  void runAgainstManager() {
    yarv::DesktopBindingsParts parts;
    // Carries the test manager's root certificates, so the channel can verify the server it
    // connects to.
    parts.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.grpc.resolver = std::make_shared<NoLookupResolver>();
    parts.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.grpc.loadManagerConfig = [](std::string) -> kit::Task<void> { co_return; };
    parts.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    yarv::DesktopMainBindings(std::move(parts)).dependencies();
    auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
    bool joined = false;
    auto joining = [](std::shared_ptr<orbelan::net::GrpcClient> c, std::string address, bool* done) -> kit::Task<void> {
      auto init = c->initializeGrpcFromAddress(address, false);
      // The check is an EXPECT because an ASSERT leaves its function with a plain return, which a
      // coroutine does not allow.
      EXPECT_EQ(co_await init, orbelan::net::GrpcInitErrorType::success);
      *done = true;
    }(client, manager.address(), &joined);
    pumpUntil([&] { return joined; });
    // Drops the calls recorded while joining, so the counts in the tests start from zero.
    manager.clearCalls();
  }

  // Real time for the loopback answers, virtual time for the client's timers.
  void pumpUntil(const std::function<bool()>& done) {
    // Gives up after 20 seconds without reporting it, so the caller has to check the outcome
    // itself.
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 20000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      loop.drain();
    }
  }

  // Destroyed after TearDown has run, so the services that talk to it have been released from the
  // locator by then.
  testmanager::TestManager manager;
};

TEST_F(BindingsWithManagerTest, ARefreshedTokenPairReachesTheUserModel) {
  // Both old tokens are stored first and differ from the new ones, so the checks at the end can
  // tell a replaced pair from one that was left alone.
  app::UserLoginStorage::setAccessToken("old-access");
  app::UserLoginStorage::setRefreshToken("old-refresh");
  runAgainstManager();
  manager::v25::client::Auth_Tokens fresh;
  fresh.set_accesstoken("new-access");
  fresh.set_refreshtoken("new-refresh");
  // Scripted after the join and before the refresh starts, so the one refresh call finds its
  // answer waiting.
  manager.on("AuthRefreshToken").reply(testmanager::Reply::answer(fresh));

  // Empty until the coroutine ends, which keeps a refresh that answered false apart from one that
  // never came back.
  std::optional<bool> refreshed;
  auto refreshing = [](std::optional<bool>* out) -> kit::Task<void> {
    auto call = app::TokenRefreshInterceptor::current()->refreshTokenForAuthFailure();
    *out = co_await call;
  }(&refreshed);
  pumpUntil([&] { return refreshed.has_value(); });

  EXPECT_EQ(refreshed, std::optional(true));
  // Exactly one call must reach the manager: a second would mean that the refresh was repeated.
  EXPECT_EQ(manager.callCount("AuthRefreshToken"), 1u);
  EXPECT_EQ(app::UserLoginStorage::getAccessToken(), "new-access");
  EXPECT_EQ(app::UserLoginStorage::getRefreshToken(), "new-refresh");
  // Goes beyond storage: the registered user model must have taken in the new pair too.
  EXPECT_TRUE(app::UserModel::instance()->isLoggedIn());
}

TEST_F(BindingsWithManagerTest, ALogoutRightAfterTheRegistrationsRunsTheShellSequenceUpToTheManager) {
  app::UserLoginStorage::setAccessToken("access");
  app::UserLoginStorage::setRefreshToken("refresh");
  runAgainstManager();

  // The outer optional is filled when the logout ends; the inner one is the logout's own answer,
  // expected to be empty here.
  std::optional<std::optional<QString>> result;
  auto logout = [](std::optional<std::optional<QString>>* out) -> kit::Task<void> {
    auto call = app::BaseLogoutHandler::logout();
    *out = co_await call;
  }(&result);
  pumpUntil([&] { return result.has_value(); });

  // Must stop the test on failure, because the next line dereferences the result and pumpUntil()
  // may have given up.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  // Counted at the manager, so the request really left the client. The two checks after it cover
  // the local end of the sequence: the token is gone and the tray shows loggedOut.
  EXPECT_EQ(manager.callCount("AuthLogout"), 1u);
  EXPECT_TRUE(app::UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_EQ(kit::Locator::instance().find<yarv::TrayController>()->status.value(), yarv::UserStatus::loggedOut);
}

}  // namespace
