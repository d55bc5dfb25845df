// The started application as the program has it, with only the outside world
// faked (the test manager, the runner's side of the tunnel plug-in, the window and
// tray facilities, the process end): behaviours that work only when the start-up
// wires their collaborators.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "app/shared/common/ui/feedback/loading_overlay.h"
#include "app/shared/common/widgets/tap_area.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/modules/event_notice/common_event_notice_banner.h"
#include "app/shared/net/version_check/navigator_version_dialog_host.h"
#include "app/shared/net/version_check/version_checker.h"
#include "app/shared/net/version_check/version_dialog.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/window/process_exit.h"
#include "app/yarv/window/window_border.h"
#include "platform/device_info/device_info_provider.h"
#include "tests/app/yarv/startup/desktop_start_fixture.h"
#include "tests/app/yarv/startup/program_road_fixture.h"
#include "tests/support/fake_plugin/fake_plugin.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DesktopStartTest;
namespace pb = manager::v25::client;

// The widgets of type T under `root` (the shell's widgets have no meta-object of
// their own, so findChildren cannot tell them apart).
template <class T>
std::vector<T*> widgetsOf(QWidget* root) {
  std::vector<T*> found;
  for (QWidget* child : root->findChildren<QWidget*>())
    if (auto* widget = dynamic_cast<T*>(child)) found.push_back(widget);
  return found;
}

// Records the process end instead of leaving the test's event loop.
class ProcessEnds {
 public:
  ProcessEnds() {
    yarv::setProcessExit([this](int code) { codes.push_back(code); });
  }
  ~ProcessEnds() { yarv::setProcessExit(nullptr); }
  std::vector<int> codes;
};

class ProgramWiringTest : public testsupport::ProgramRoadTest {};

TEST_F(ProgramWiringTest, TrayExitFromHomeEndsTheProcessWithZero) {
  ProcessEnds ends;
  startSignedIn(manager);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return atHome(); }));
  ASSERT_NE(tray.row("exit"), nullptr);

  tray.click("exit");
  EXPECT_TRUE(pumpUntil([&] { return !ends.codes.empty(); }, 5000));
  EXPECT_EQ(ends.codes, std::vector<int>{0});
}

// Every page the window shows sits inside the one rounded frame.
TEST_F(ProgramWiringTest, PagesShowInsideTheWindowFrame) {
  startSignedIn(manager);
  ASSERT_NE(root, nullptr);
  for (const char* route : {"/splash", "/home"}) {
    SCOPED_TRACE(route);
    ASSERT_TRUE(pumpUntil([&] { return root->navigator().currentRoute() == route; }));
    const auto frames = widgetsOf<yarv::WindowBorder>(&window);
    ASSERT_EQ(frames.size(), 1u);
    QWidget* page = root->navigator().currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(frames.front()->isAncestorOf(page));
    EXPECT_EQ(frames.front()->window(), &window);
  }
}

// Signed out, the login page asks the manager for its notices at once and shows
// the banner.
TEST_F(ProgramWiringTest, TheLoginPageFetchesAndShowsTheManagersNotices) {
  pb::Campaign::List notices;
  auto* info = notices.add_data();
  info->set_campaignid("spring");
  info->set_type("notice");
  info->set_banner(true);
  auto* display = info->add_displayinfo();
  display->set_language("en");
  display->set_name("Spring maintenance");
  manager.on("CampaignListActive").reply(testmanager::Reply::answer(notices));

  auto secrets = std::make_shared<platform::InMemorySecretStore>();
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager.address()));
  loop.drain();
  app::AppStorage::close();
  start([&](yarv::DesktopStartParts& parts) {
    parts.secrets = secrets;
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<testsupport::NoLookupResolver>();
  });
  ASSERT_NE(root, nullptr);
  loop.advance(3100ms);
  loop.drain();
  ASSERT_EQ(root->navigator().currentRoute(), "/login");

  const auto bannerShown = [&] {
    for (auto* banner : widgetsOf<app::CommonEventNoticeBanner>(root->navigator().currentPage()))
      if (banner->row() != nullptr) return true;
    return false;
  };
  EXPECT_TRUE(pumpUntil([&] { return manager.callCount("CampaignListActive") >= 1 && bannerShown(); }));
  EXPECT_GE(manager.callCount("CampaignListActive"), 1u);
}

// Pixels of the loading box (black at 80 % over the page) round the window's middle.
int darkSquarePixels(QWidget& window) {
  const QImage frame = window.grab().toImage();
  const QRect middle(frame.rect().center() - QPoint(44, 44), QSize(88, 88));
  int dark = 0;
  for (int y = middle.top(); y <= middle.bottom(); ++y) {
    for (int x = middle.left(); x <= middle.right(); ++x) {
      const QColor c = frame.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) < 80) ++dark;
    }
  }
  return dark;
}

// Frame by frame through the end of the splash: the login page opens with its
// loading overlay up while it reaches the manager, and no frame of the
// cross-fade shows the dark loading square.
TEST_F(ProgramWiringTest, TheSplashEndsWithoutADarkSquare) {
  // The manager answers the login page's first call a second later, as a slow one would.
  manager.on("Ping").once(testmanager::Reply::delayed(1s, testmanager::Reply::answer(pb::Empty())));
  auto secrets = std::make_shared<platform::InMemorySecretStore>();
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager.address()));
  loop.drain();
  app::AppStorage::close();
  start([&](yarv::DesktopStartParts& parts) {
    parts.secrets = secrets;
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<testsupport::NoLookupResolver>();
  });
  ASSERT_NE(root, nullptr);
  kit::Navigator& navigator = root->navigator();
  loop.advance(2900ms);
  ASSERT_EQ(navigator.currentRoute(), "/splash");
  int overlayFrames = 0;
  std::vector<int> squares;
  // Past the navigation at 3 s and its 200 ms fade.
  for (int frame = 0; frame < 24; ++frame) {
    loop.advance(16ms);
    if (appui::LoadingOverlay::isShown()) ++overlayFrames;
    const int dark = darkSquarePixels(window);
    if (dark > 200) squares.push_back(frame);
  }
  EXPECT_EQ(navigator.currentRoute(), "/login");
  EXPECT_GT(overlayFrames, 0) << "the login page's connection wait was not met";
  EXPECT_TRUE(squares.empty()) << "dark square in frames " << ::testing::PrintToString(squares);
}

// Frame by frame from the end of the splash, the manager answering with its
// configuration late: the sign-in page stays behind the splash, without the
// keyboard, until the manager's methods and notices are in, then comes in whole.
// Every frame that shows it has the notice banner, none of the sign-in methods the
// manager does not offer, its form where it stays; no frame shows the loading box.
TEST_F(ProgramWiringTest, TheSignInPageComesInWholeAfterTheSplash) {
  pb::GlobalConfig config;
  config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_CODE);
  config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
  manager.on("GetGlobalConfiguration")
      .reply(testmanager::Reply::delayed(700ms, testmanager::Reply::answer(config)));
  pb::Campaign::List notices;
  auto* info = notices.add_data();
  info->set_campaignid("spring");
  info->set_type("notice");
  info->set_banner(true);
  auto* display = info->add_displayinfo();
  display->set_language("en");
  display->set_name("Spring maintenance");
  manager.on("CampaignListActive").reply(testmanager::Reply::answer(notices));

  auto secrets = std::make_shared<platform::InMemorySecretStore>();
  QCoro::waitFor(app::AppStorage::open(folder.path(), secrets));
  app::ConnectionHistoryManager().addLastConnection(QString::fromStdString(manager.address()));
  loop.drain();
  app::AppStorage::close();
  start([&](yarv::DesktopStartParts& parts) {
    parts.secrets = secrets;
    parts.bindings.grpc.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    parts.bindings.grpc.resolver = std::make_shared<testsupport::NoLookupResolver>();
  });
  ASSERT_NE(root, nullptr);
  kit::Navigator& navigator = root->navigator();
  loop.advance(2900ms);
  ASSERT_EQ(navigator.currentRoute(), "/splash");

  const auto shown = [](QWidget* page, const char* name) {
    QWidget* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisible();
  };
  int held = 0;
  int settled = 0;
  std::optional<int> formTop;
  std::vector<std::string> faults;
  for (int frame = 0; frame < 400 && settled < 5; ++frame) {
    // The manager answers on real time, the frames step the virtual clock.
    QElapsedTimer real;
    real.start();
    while (real.elapsed() < 16) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    loop.advance(16ms);
    const std::string at = " in frame " + std::to_string(frame);
    if (auto* layer = appui::LoadingOverlay::layer(); layer != nullptr && layer->box()->isVisible()) {
      faults.push_back("loading box" + at);
    }
    const kit::PageTransition* fade = navigator.transition();
    if (navigator.currentRoute() != "/login" || fade == nullptr) continue;
    QWidget* page = navigator.currentPage();
    if (fade->isHolding()) {
      ++held;
      // Nothing unseen takes the keyboard (its focus ring would show over the splash).
      if (page->isAncestorOf(window.focusWidget())) faults.push_back("keyboard in the unseen page" + at);
      continue;
    }
    const auto banners = widgetsOf<app::CommonEventNoticeBanner>(page);
    if (std::none_of(banners.begin(), banners.end(), [](auto* b) { return b->row() != nullptr; })) {
      faults.push_back("no notice banner" + at);
    }
    if (shown(page, "login.more.google") || shown(page, "login.more.apple")) {
      faults.push_back("a method the manager does not offer" + at);
    }
    QWidget* email = page->findChild<QWidget*>(QStringLiteral("login.email.input"));
    if (email == nullptr || !email->isVisible()) {
      faults.push_back("no e-mail input" + at);
    } else {
      const int top = email->mapTo(&window, QPoint()).y();
      if (!formTop) formTop = top;
      if (top != *formTop) faults.push_back("the form moved" + at);
    }
    if (!fade->isRunning()) ++settled;
  }
  EXPECT_EQ(navigator.currentRoute(), "/login");
  EXPECT_GT(held, 0) << "the page did not wait for the manager";
  EXPECT_EQ(settled, 5) << "the page never came in";
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A manager that no longer supports this version blocks the home page; "switch
// manager" signs the user out, and the next sign-in connects afresh without a check.
TEST_F(ProgramWiringTest, SwitchManagerInTheVersionDialogOnHomeSignsOut) {
  platform::FakeDeviceInfoProvider device;
  device.version = QStringLiteral("1.2.3");
  platform::setDeviceInfoProvider(&device);
  struct Restore {
    ~Restore() {
      platform::setDeviceInfoProvider(nullptr);
      orbelan::net::versionFlags() = {};
    }
  } restore;
  pb::GlobalConfig config;
  config.mutable_version()->set_maximum("1.1");
  manager.on("GetGlobalConfiguration").reply(testmanager::Reply::answer(config));
  startSignedIn(manager);
  ASSERT_NE(root, nullptr);

  const auto card = []() -> orbelan::net::VersionDialog* {
    auto checker = kit::Locator::instance().find<orbelan::net::VersionChecker>();
    return checker ? static_cast<orbelan::net::NavigatorVersionDialogHost&>(*checker->host()).openCard() : nullptr;
  };
  ASSERT_TRUE(pumpUntil([&] { return atHome() && card() != nullptr; }));
  EXPECT_EQ(card()->scene(), orbelan::net::VersionDialogScene::incompatible);
  tolm::MButtonSetItem* switchManager = nullptr;
  for (auto* item : widgetsOf<tolm::MButtonSetItem>(card()))
    if (item->data().semanticIdentifier == "common.version.dialog.secondary") switchManager = item;
  ASSERT_NE(switchManager, nullptr);

  switchManager->activate();
  ASSERT_TRUE(pumpUntil([&] { return root->navigator().currentRoute() == "/login"; }));
  EXPECT_EQ(card(), nullptr);
  EXPECT_TRUE(app::UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_TRUE(app::UserLoginStorage::getRefreshToken().isEmpty());
  EXPECT_NE(kit::Locator::instance().find<yarv::TrayController>()->status.value(), yarv::UserStatus::loggedIn);
  EXPECT_TRUE(orbelan::net::versionFlags().skipNextVersionCheck);
  EXPECT_TRUE(orbelan::net::versionFlags().reconnectBeforeLogin);
}

}  // namespace
