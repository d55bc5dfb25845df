// An invitation link on the whole desktop application, started as the runner starts
// it, against the test manager with session checks and its sign-in book: the link
// arrives from the runner's side of "yarv/deep_link", and the person clicks the
// dialog's buttons and signs in on the login page.
//  - signed out: "Log In to Join", sign-in, the spaces panel, the join without asking,
//    and the spaces loaded again;
//  - signed in with another account: log out, the login page offers the invitation
//    again, and once the invited account signs in it is joined.
// Neither the code nor the link reaches the log.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <string>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/kit/page_transition.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "app/shared/modules/invitation/invitation_dialog.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/startup/desktop_start.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/app/shared/net/support/app_log_capture.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/sign_in_book.h"
#include "tests/support/fake_service_manager.h"
#include "tests/support/test_manager/test_manager.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/method_channel.h"

namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;
using testmanager::RecordedCall;
using testmanager::Reply;

class NoLookupResolver final : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

const char* const kCode = "Road-5kP";

class InvitationRoadTest : public ::testing::Test {
 protected:
  InvitationRoadTest() {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
  }

  void SetUp() override {
    testmanager::Options options;
    options.sessionChecks = true;
    manager = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    book = std::make_unique<testmanager::SignInBook>(*manager);
    book->addAccount({.id = "acct-ada", .email = "ada@example.com", .username = "ada", .password = "secret-1"});
    book->addAccount({.id = "acct-bob", .email = "bob@example.com", .username = "bob", .password = "secret-2"});

    pb::GlobalConfig config;
    config.mutable_loginmethods()->set_selfregistration(true);
    config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
    config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_CODE);
    manager->on("GetGlobalConfiguration").reply(Reply::answer(config));
    manager->on("UserGet").handle([this](const RecordedCall& call) {
      pb::User::Info info;
      info.set_accountid(accountOf(call));
      info.set_email(info.accountid() == "acct-ada" ? "ada@example.com" : "bob@example.com");
      return Reply::answer(info);
    });
    // The invitation is bob's: signed out it previews, ada is the wrong account.
    manager->on("InvitationPreview").handle([this](const RecordedCall& call) {
      pb::Invitation::Preview preview;
      preview.set_spaceid("space-7");
      preview.set_spacename("Lab");
      preview.set_inviteeemail("bob@example.com");
      const std::string account = accountOf(call);
      preview.set_outcome(account == "acct-bob" ? "eligible" : account.empty() ? "" : "wrong_account");
      return Reply::answer(preview);
    });
    manager->on("InvitationRedeem").handle([](const RecordedCall&) {
      pb::Invitation::Redeemed redeemed;
      redeemed.set_spaceid("space-7");
      redeemed.set_spacename("Lab");
      return Reply::answer(redeemed);
    });

    QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
    app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager->address()));
    loop.drain();
    app::AppStorage::close();
    capture = std::make_unique<testsupport::AppLogCapture>(loop);
  }

  void TearDown() override {
    // The home page's other loads answer before the services go away.
    settle(1000);
    root.reset();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    yarv::DesktopMainBindings::resetForTests();
    loop.drain();
    app::AppStorage::close();
  }

  std::string accountOf(const RecordedCall& call) const {
    const auto token = call.authorization();
    if (!token || token->empty()) return {};
    return manager->sessions().checkAccess(*token).accountId;
  }

  std::string link() const {
    return std::string("orbelan://invite?v=2&code=") + kCode + "&manager=" + manager->address();
  }

  void start() {
    yarv::DesktopStartParts parts;
    parts.window = &window;
    parts.host = host;
    parts.engine = &engine;
    parts.runner = &runner;
    parts.dataFolder = folder.path();
    parts.secrets = secrets;
    parts.bindings.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<NoLookupResolver>();
    parts.bindings.vpn.sweepTempConfigs = []() -> kit::Task<void> { co_return; };
    parts.windowFacility = &windowFacility;
    parts.trayFacility = &tray;
    parts.fileLogging = false;
    parts.desktopSignIn = false;
    // Never the machine's own service manager.
    parts.services = std::make_shared<testsupport::FakeServiceManager>();
    // On the virtual loop the clean-up's calls run in place.
    parts.blockingWork = [](std::function<void()> work) -> kit::Task<void> {
      work();
      co_return;
    };
    parts.showStartFailure = [](const QString& text) { ADD_FAILURE() << text.toStdString(); };
    window.resize(384, 728);
    window.show();
    auto started = loop.run(yarv::startDesktopApp(std::move(parts)));
    if (started) root = std::move(*started);
    loop.drain();
  }

  // Real events (gRPC answers come from its threads) until `done` or 30 s of wall
  // time; when nothing is under way, virtual time moves to the next timer.
  bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 30000) {
      QElapsedTimer quiet;
      quiet.start();
      while (!done() && (quiet.elapsed() < 50 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      }
      loop.drain();
      if (done()) break;
      if (const auto next = loop.clock().nextDeadline()) loop.advance(std::max(kit::Duration(0), *next - loop.now()));
    }
    loop.drain();
    return done();
  }
  void settle(int ms) {
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    loop.drain();
  }

  QString route() const { return root ? root->navigator().currentRoute() : QString(); }
  // The page is still held behind the picture of the one before (it waits for its data).
  bool pageHeld() const {
    const kit::PageTransition* fade = root ? root->navigator().transition() : nullptr;
    return fade != nullptr && fade->isHolding();
  }

  static app::InvitationDialog* shownDialog() {
    for (QWidget* widget : QApplication::allWidgets()) {
      if (auto* dialog = dynamic_cast<app::InvitationDialog*>(widget); dialog && dialog->isVisible() &&
                                                                        !dialog->isClosed()) {
        return dialog;
      }
    }
    return nullptr;
  }
  static QWidget* visibleById(const QString& id) {
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() == id && widget->isVisible()) return widget;
    }
    return nullptr;
  }
  void click(QWidget* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  }
  void type(const QString& id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(visibleById(id));
    ASSERT_NE(edit, nullptr) << id.toStdString();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    settle(30);
  }

  // On the login page, with the e-mail and password form (another account than the
  // one remembered), as a person signs in.
  void signIn(const QString& email, const QString& password) {
    std::shared_ptr<app::CommonLoginController> login;
    ASSERT_TRUE(pumpUntil([&] {
      login = appbase::ControllerRegistry::instance().findLast<app::CommonLoginController>();
      return route() == "/login" && !pageHeld() && login && login->loginMethodsStatus.value() == app::LoginMethodsStatus::ready &&
             (visibleById("login.mode.toggle") != nullptr || visibleById("login.lastlogin.other") != nullptr);
    })) << route().toStdString();
    if (QWidget* other = visibleById("login.lastlogin.other")) click(other);
    ASSERT_TRUE(pumpUntil([&] { return visibleById("login.mode.toggle") != nullptr; }));
    login->toggleAgree(true);
    if (login->isCodeLogin.value()) click(visibleById("login.mode.toggle"));
    type("login.email.input", email);
    type("login.password.input", password);
    QTest::keyClick(visibleById("login.password.input"), Qt::Key_Return);
  }

  size_t previewsOfTheCode() const {
    size_t n = 0;
    for (const auto& call : manager->calls("InvitationPreview")) n += call.request<pb::Invitation::Code>().code() == kCode;
    return n;
  }

  testsupport::VirtualLoop loop;
  QTemporaryDir folder;
  std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
  // For the whole program, as in the runner: the shell's process-wide parts keep the
  // messenger and the window and tray facilities once given.
  struct ProcessParts {
    ProcessParts() { uiengine::BinaryMessenger::link(runner, engine); }
    uiengine::BinaryMessenger runner, engine;
    testsupport::RecordingWindowFacility windowFacility;
    testsupport::RecordingTrayFacility tray;
  };
  static ProcessParts& processParts() {
    static auto* parts = new ProcessParts;
    return *parts;
  }
  uiengine::BinaryMessenger& runner = processParts().runner;
  uiengine::BinaryMessenger& engine = processParts().engine;
  testsupport::RecordingWindowFacility& windowFacility = processParts().windowFacility;
  testsupport::RecordingTrayFacility& tray = processParts().tray;
  QWidget window;
  QStackedWidget* host = nullptr;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<testmanager::SignInBook> book;
  std::unique_ptr<testsupport::AppLogCapture> capture;
  std::unique_ptr<yarv::MyApp> root;
};

TEST_F(InvitationRoadTest, SignedOutLinkLogInToJoinThenSignInJoinsAndLoadsTheSpacesAgain) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  testsupport::FakePlugin links{runner, app::AppDeepLinkRouterService::kChannel};
  links.queueReply("startListening", uiengine::Value(link()));
  start();
  ASSERT_NE(root, nullptr);

  // On the login page the invitation is previewed and offered with "Log In to Join".
  ASSERT_TRUE(pumpUntil([&] { return shownDialog() != nullptr; })) << route().toStdString();
  EXPECT_EQ(route(), "/login");
  EXPECT_EQ(previewsOfTheCode(), 1u);
  app::InvitationDialog* offer = shownDialog();
  EXPECT_EQ(offer->request().kind, app::InvitationDialogKind::invite);
  click(offer->primaryButton());
  ASSERT_TRUE(pumpUntil([&] { return shownDialog() == nullptr; }));

  signIn("bob@example.com", "secret-2");
  // Home, the spaces panel, then the join without asking and the spaces once more.
  ASSERT_TRUE(pumpUntil([&] { return manager->callCount("InvitationRedeem") == 1 &&
                                     manager->callCount("GetMySpace") >= 2; }))
      << route().toStdString() << " redeems " << manager->callCount("InvitationRedeem") << " space loads "
      << manager->callCount("GetMySpace");
  EXPECT_EQ(route(), "/home");
  EXPECT_EQ(manager->calls("InvitationRedeem")[0].request<pb::Invitation::Code>().code(), kCode);
  const auto redeemedAt = manager->calls("InvitationRedeem")[0].arrivedAt;
  const auto loads = manager->calls("GetMySpace");
  EXPECT_LT(loads.front().arrivedAt, redeemedAt);
  EXPECT_GT(loads.back().arrivedAt, redeemedAt);
  EXPECT_EQ(shownDialog(), nullptr);
  settle(300);
  EXPECT_EQ(manager->callCount("InvitationRedeem"), 1u);

  EXPECT_FALSE(capture->contains(kCode));
  EXPECT_FALSE(capture->contains("orbelan://"));
}

TEST_F(InvitationRoadTest, TheWrongAccountLogsOutAndTheInvitationReturnsForTheNextSignIn) {
  testsupport::FakePlugin tunnel{runner, yarv::wgcontrolChannelName()};
  testsupport::FakePlugin links{runner, app::AppDeepLinkRouterService::kChannel};
  start();
  ASSERT_NE(root, nullptr);
  signIn("ada@example.com", "secret-1");
  ASSERT_TRUE(pumpUntil([&] { return route() == "/home"; })) << route().toStdString();
  settle(300);

  // The runner forwards a link while ada is at home.
  uiengine::MethodChannel channel(runner, app::AppDeepLinkRouterService::kChannel);
  auto forwarded = channel.call("onUri", uiengine::Value(link()));
  ASSERT_TRUE(pumpUntil([&] { return shownDialog() != nullptr; }));
  EXPECT_GE(manager->callCount("GetMySpace"), 1u);
  app::InvitationDialog* wrong = shownDialog();
  EXPECT_EQ(wrong->request().kind, app::InvitationDialogKind::wrongAccount);
  EXPECT_EQ(previewsOfTheCode(), 1u);
  click(wrong->primaryButton());

  // Logged out to the login page, which offers the invitation again; bob signs in
  // and it is joined.
  ASSERT_TRUE(pumpUntil([&] { return route() == "/login" && shownDialog() != nullptr; })) << route().toStdString();
  EXPECT_TRUE(app::UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_EQ(shownDialog()->request().kind, app::InvitationDialogKind::invite);
  EXPECT_EQ(previewsOfTheCode(), 2u);
  click(shownDialog()->primaryButton());
  ASSERT_TRUE(pumpUntil([&] { return shownDialog() == nullptr; }));
  signIn("bob@example.com", "secret-2");
  ASSERT_TRUE(pumpUntil([&] { return manager->callCount("InvitationRedeem") == 1; })) << route().toStdString();
  EXPECT_EQ(route(), "/home");
  EXPECT_EQ(accountOf(manager->calls("InvitationRedeem")[0]), "acct-bob");
  EXPECT_EQ(previewsOfTheCode(), 3u);

  EXPECT_FALSE(capture->contains(kCode));
  EXPECT_FALSE(capture->contains("orbelan://"));
}

}  // namespace
