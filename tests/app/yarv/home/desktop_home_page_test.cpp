// The home page's navigation (rail, panels, leave check, opening from outside)
// over stand-in destination pages, and the start flow once per controller.
#include <gtest/gtest.h>

#include <QLabel>

#include <memory>
#include <vector>

#include "app/kit/locator.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/modules/device_management/device_management_controller.h"
#include "app/shared/modules/device_management/device_summary_count_text.h"
#include "app/yarv/home/desktop_home_controller.h"
#include "app/yarv/home/device_header_row.h"
#include "app/yarv/home/desktop_home_page.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/recording_window_facility.h"

namespace {

using yarv::DesktopHomePage;
using yarv::HomeBody;
using yarv::HomeNavDestination;
using yarv::HomePanels;

// The value is a parameter, so it is copied into the coroutine frame and stays valid after the
// lambda that called this has returned.
kit::Task<bool> answer(bool value) { co_return value; }

class HomePageTest : public ::testing::Test {
 protected:
  HomePageTest() {
    // The factory is shared by the whole class and captures this fixture, so it is set before the
    // page is built and emptied again in the destructor. The label text is the enum's number.
    DesktopHomePage::bodyFactory() = [this](HomeBody body) {
      built.push_back(body);
      return new QLabel(QString::number(static_cast<int>(body)));
    };
    page = std::make_unique<DesktopHomePage>();
    page->resize(700, 728);
    page->show();
    loop.drain();
  }
  // Order matters: the pending wait ends while the page still exists, then the page goes, then the
  // registrations, and last the factory that points into this fixture.
  ~HomePageTest() override {
    // The home page's first frame starts the invitation hand-over's stage wait: let it end.
    loop.advance(app::InvitationHandoverCoordinator::kStageDelay);
    page.reset();
    kit::Locator::instance().clear();
    DesktopHomePage::bodyFactory() = nullptr;
  }
  // Runs what is ready but does not move virtual time. Work that sits on a timer needs a
  // loop.advance() afterwards, as in the tray menu key test.
  void run(kit::Task<void> task) {
    loop.drain();
    (void)task;
  }

  // Declared first so that it is destroyed last, after the page whose work runs on it.
  testsupport::VirtualLoop loop;
  std::vector<HomeBody> built;
  std::unique_ptr<DesktopHomePage> page;
};

TEST(HomeBodyTest, PanelsOfMoreSettingsTakeTheirPrecedence) {
  struct Case {
    HomeNavDestination destination;
    HomePanels panels;
    HomeBody expected;
  };
  // The four flags are positional: account security, passkey list, feedback, network space. Under
  // more settings the later panel wins, but the passkey list counts only on top of account
  // security: {true, true, false, false} gives the list, {false, true, false, false} plain more
  // settings. The first row shows that the home destination ignores the flags.
  const Case table[] = {
      {HomeNavDestination::home, {true, true, true, true}, HomeBody::connection},
      {HomeNavDestination::loginDevices, {}, HomeBody::devices},
      {HomeNavDestination::eventNotice, {}, HomeBody::notices},
      {HomeNavDestination::moreSettings, {}, HomeBody::moreSettings},
      {HomeNavDestination::moreSettings, {true, false, false, false}, HomeBody::accountSecurity},
      {HomeNavDestination::moreSettings, {true, true, false, false}, HomeBody::passkeyList},
      {HomeNavDestination::moreSettings, {false, true, false, false}, HomeBody::moreSettings},
      {HomeNavDestination::moreSettings, {true, true, true, false}, HomeBody::feedback},
      {HomeNavDestination::moreSettings, {true, true, true, true}, HomeBody::networkSpace},
  };
  for (const Case& c : table) EXPECT_EQ(yarv::homeBodyFor(c.destination, c.panels), c.expected);
}

TEST(HomeBodyTest, TheConnectionViewIsCappedAndNeverNegative) {
  // One width for each range of the clamp: 1100 is cut to the cap of 416, 300 lies below it and
  // passes unchanged, and -20 is raised to 0.
  EXPECT_EQ(DesktopHomePage::connectionWidth(1100), 416);
  EXPECT_EQ(DesktopHomePage::connectionWidth(300), 300);
  EXPECT_EQ(DesktopHomePage::connectionWidth(-20), 0);
}

TEST_F(HomePageTest, ReselectingADestinationClosesItsPanelsAndARefusedLeaveCheckKeepsEverything) {
  run(page->onNavItemSelected(HomeNavDestination::moreSettings));
  page->openPanel(HomeBody::accountSecurity);
  // Account security has to be open already, because the passkey list flag has no effect without
  // it.
  page->openPanel(HomeBody::passkeyList);
  EXPECT_EQ(page->body(), HomeBody::passkeyList);

  // Choosing the destination that is already selected is not a no-op: both open panels close and
  // the plain page returns.
  run(page->onNavItemSelected(HomeNavDestination::moreSettings));
  EXPECT_EQ(page->destination(), HomeNavDestination::moreSettings);
  EXPECT_EQ(page->body(), HomeBody::moreSettings);

  page->openPanel(HomeBody::feedback);
  // A refusal must hold back the destination as well as the panel, so both are checked after the
  // attempt to go home.
  page->setFeedbackLeaveCheck([] { return answer(false); });
  run(page->onNavItemSelected(HomeNavDestination::home));
  EXPECT_EQ(page->destination(), HomeNavDestination::moreSettings);
  EXPECT_EQ(page->body(), HomeBody::feedback);

  page->setFeedbackLeaveCheck([] { return answer(true); });
  run(page->onNavItemSelected(HomeNavDestination::loginDevices));
  EXPECT_EQ(page->body(), HomeBody::devices);
  // The body alone would not prove this: outside more settings the panel flags are ignored, so
  // flags left set would stay hidden until the user came back.
  EXPECT_FALSE(page->panels().any());
}

TEST_F(HomePageTest, OpeningTheNetworkSpaceFromOutside) {
  // From another destination: lands on more settings with the panel.
  bool opened = false;
  // Page and result go in as parameters, not captures: a coroutine copies its parameters into its
  // frame, while captures would stay in the lambda object, which ends with this statement.
  run([](DesktopHomePage* p, bool* out) -> kit::Task<void> { *out = co_await p->openNetworkSpaceFromOutside(); }(
      page.get(), &opened));
  EXPECT_TRUE(opened);
  EXPECT_EQ(page->destination(), HomeNavDestination::moreSettings);
  EXPECT_EQ(page->body(), HomeBody::networkSpace);

  // With the feedback panel open nothing changes.
  run(page->onNavItemSelected(HomeNavDestination::moreSettings));
  // Selecting more settings again has just closed the network space panel, which would otherwise
  // outrank feedback in body(). No leave check is set here, so the refusal comes with the open
  // feedback panel alone.
  page->openPanel(HomeBody::feedback);
  // Set to true so that the false expected below can come only from the call's own answer.
  opened = true;
  run([](DesktopHomePage* p, bool* out) -> kit::Task<void> { *out = co_await p->openNetworkSpaceFromOutside(); }(
      page.get(), &opened));
  EXPECT_FALSE(opened);
  EXPECT_EQ(page->body(), HomeBody::feedback);
}

TEST_F(HomePageTest, TheTrayOpensAccountSecurityAndPagesUnlessTheFeedbackFormHolds) {
  // Starts from the page's first destination, so this one call has to change the destination and
  // open the panel.
  run(page->openAccountSecurityFromTray());
  EXPECT_EQ(page->body(), HomeBody::accountSecurity);
  run(page->openPageFromTray(HomeNavDestination::eventNotice));
  EXPECT_EQ(page->body(), HomeBody::notices);

  run(page->onNavItemSelected(HomeNavDestination::moreSettings));
  page->openPanel(HomeBody::feedback);
  // The tray takes the same leave check as the rail: with a false answer the request for home
  // leaves the feedback panel showing.
  page->setFeedbackLeaveCheck([] { return answer(false); });
  run(page->openPageFromTray(HomeNavDestination::home));
  EXPECT_EQ(page->body(), HomeBody::feedback);
}

TEST_F(HomePageTest, TrayMenuKeysShowTheWindowOpenTheirPageOrThePrivacyCheck) {
  struct Case {
    QString key;
    bool showsWindow;
    HomeBody body;
    QByteArray url;
  };
  // Rows that expect the connection body without a shown window are keys that must leave the page
  // alone: the privacy check goes to the browser, and the last two keys, one of them unknown, do
  // nothing observable here.
  const Case table[] = {
      {QStringLiteral("open_main"), true, HomeBody::connection, {}},
      {QStringLiteral("more_settings"), true, HomeBody::moreSettings, {}},
      {QStringLiteral("account_settings"), true, HomeBody::accountSecurity, {}},
      {QStringLiteral("privacy_check"), false, HomeBody::connection,
       "https://www.orbelan.com/service/yarv/portal/privacy-check"},
      {QStringLiteral("network_selection"), false, HomeBody::connection, {}},
      {QStringLiteral("no such key"), false, HomeBody::connection, {}},
  };
  for (const Case& c : table) {
    // New recorders for each row, so a call caused by one key cannot satisfy the check of the
    // next. The window starts hidden.
    testsupport::RecordingWindowFacility window;
    window.visible = false;
    testsupport::RecordingUrlLauncher browser;
    // Returns to the connection view first, so a page opened by the previous row cannot pass for
    // this row's result.
    run(page->onNavItemSelected(HomeNavDestination::home));
    run(page->handleTrayMenuClick(c.key));
    // run() leaves virtual time where it is, so 200 ms are added before the results are read.
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(window.calls.contains("show"), c.showsWindow) << c.key.toStdString();
    EXPECT_EQ(page->body(), c.body) << c.key.toStdString();
    // Compares the whole list, so a second launch fails as surely as a missing or unexpected one.
    EXPECT_EQ(browser.opened, c.url.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.url}) << c.key.toStdString();
  }
}

class HomeFlowTest : public ::testing::Test {
 protected:
  HomeFlowTest() {
    // The hooks are shared by all controllers and must be filled before one runs. Their lambdas
    // append to this fixture's lists, which is why the destructor empties them.
    auto& hooks = yarv::DesktopHomeController::hooks();
    hooks.startStageMonitoring = [this]() -> kit::Task<void> {
      steps.push_back("stages");
      // The co_return after the throw makes the lambda a coroutine, so the exception travels
      // through the task to the code that awaits it instead of leaving the hook call directly.
      throw std::runtime_error("no plug-in");
      co_return;
    };
    hooks.startInitialRestore = [this]() -> kit::Task<void> {
      steps.push_back("restore");
      co_return;
    };
    hooks.signInTray = [this] { steps.push_back("tray"); };
    hooks.loadUserInfo = [this]() -> kit::Task<void> {
      steps.push_back("user");
      co_return;
    };
    // Reads the member at call time, so a test can change the answer between two controllers.
    hooks.versionAllowsNotices = [this] { return allowNotices; };
    hooks.prepareNotices = [this]() -> kit::Task<void> {
      steps.push_back("notices");
      co_return;
    };
    hooks.warn = [this](const QString& line) { warnings.push_back(line.toStdString()); };
  }
  // The wait is finished before the hooks are emptied, because the coroutine lambdas reach their
  // captures through the function objects stored there.
  ~HomeFlowTest() override {
    loop.advance(app::InvitationHandoverCoordinator::kStageDelay);  // the ready step's hand-over wait
    yarv::DesktopHomeController::hooks() = {};
  }

  testsupport::VirtualLoop loop;
  std::vector<std::string> steps;
  std::vector<std::string> warnings;
  bool allowNotices = true;
};

TEST_F(HomeFlowTest, RunsOncePerControllerInOrderAndGoesOnAfterAStageWatchFailure) {
  auto& invitations = app::InvitationHandoverCoordinator::instance();
  // The coordinator is a single shared instance, so its stage is set here and does not depend on
  // what ran earlier.
  invitations.setStage();
  yarv::DesktopHomeController first;
  first.runReady();
  // The second call must add nothing: the exact list below would otherwise hold repeated steps.
  first.runReady();
  loop.drain();
  EXPECT_EQ(steps, (std::vector<std::string>{"stages", "restore", "tray", "user", "notices"}));
  // The invitation hand-over moves on to the home stage after its short wait.
  EXPECT_EQ(invitations.stage(), app::InvitationStage::waiting);
  loop.advance(app::InvitationHandoverCoordinator::kStageDelay);
  loop.drain();
  EXPECT_EQ(invitations.stage(), app::InvitationStage::home);
  // The line is a fixed prefix followed by the exception's own text, and the failed first step did
  // not stop the four after it.
  EXPECT_EQ(warnings, (std::vector<std::string>{"VPN stage listener start failed: no plug-in"}));

  // A new home page brings a new controller, which runs the flow again.
  steps.clear();
  allowNotices = false;
  yarv::DesktopHomeController second;
  second.runReady();
  loop.drain();
  // With the version check answering false the flow ends after the user step, so the notices are
  // not prepared.
  EXPECT_EQ(steps, (std::vector<std::string>{"stages", "restore", "tray", "user"}));
}

TEST(DeviceHeaderRowTest, CountsFollowTheControllerAndTheSpinnerOnlyTheFirstLoad) {
  testsupport::VirtualLoop loop;
  auto users = std::make_shared<app::UserModel>();
  yarv::DeviceHeaderRow header;
  header.show();
  // True while the count text ends in the placeholder for missing numbers, which is how the
  // not-loaded form is recognised.
  const auto reads = [&] { return header.count()->plainText().endsWith(QStringLiteral("-/-")); };
  // No controller yet: the not-loaded form, no spinner.
  EXPECT_TRUE(reads());
  EXPECT_FALSE(header.spinner()->isVisible());

  // The controller shares the user model with the test, so the online count can be changed through
  // users while the loading flags are set on the controller.
  auto controller = std::make_shared<app::CommonDeviceManagementController>(users);
  header.setController(controller.get());
  struct Step {
    bool loading;
    bool loaded;
    int online;
    bool notLoaded;
    bool spinner;
  };
  // Loaded alone decides between counts and placeholder; the spinner needs loading without loaded.
  // The online count moves from 2 to 3 during the reload, so the text has to follow the model and
  // not just keep its old value.
  for (const Step& step : std::vector<Step>{
           {true, false, 0, true, true},    // the first load
           {false, true, 2, false, false},  // loaded: the counts
           {true, true, 3, false, false},   // a reload keeps the counts, no spinner
       }) {
    controller->isLoading.set(step.loading);
    controller->isLoaded.set(step.loaded);
    users->onlineDeviceCount.set(step.online);
    EXPECT_EQ(reads(), step.notLoaded) << step.loading << step.loaded;
    EXPECT_EQ(header.spinner()->isVisible(), step.spinner) << step.loading << step.loaded;
    if (!step.notLoaded) {
      auto* connected = header.count()->countNode(QStringLiteral("device.summary.connected"));
      // Stops the test here if the node is missing, since the next lines dereference it.
      ASSERT_NE(connected, nullptr);
      EXPECT_EQ(connected->text(), QString::number(step.online));
      EXPECT_EQ(connected->font().weight(), QFont::Medium);
    }
  }
  // The controller goes: back to the not-loaded form.
  header.setController(nullptr);
  EXPECT_TRUE(reads());
  EXPECT_FALSE(header.spinner()->isVisible());
}

}  // namespace
