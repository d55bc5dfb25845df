/*
 * Checks the version rules without a window: published limits become a verdict, a verdict opens a
 * dialog or lets the user go on, and a button press becomes a list of actions. VersionChecker
 * talks to a host that only records what it is asked, so tests compare the recorded actions in
 * order. The last test puts CheckVersionCompatibility on top and looks at the result a joining
 * manager gets. The flags behind versionFlags() outlive a single checker, so they are reset around
 * each test.
 */
#include "app/shared/net/version_check/check_version_compatibility.h"
#include "app/shared/net/version_check/version_checker.h"

#include "tests/app/shared/net/support/app_log_capture.h"

#include <gtest/gtest.h>

namespace orbelan::net {
namespace {

using R = GrpcInitErrorType;

// Stands in for the window side of the checker. Tests set route and showUpdate to steer its
// decisions, and read actions for what it did. A dialog counts as open from openDialog until
// popDialog, and no button is pressed unless the test calls the checker itself.
class RecordingHost : public VersionDialogHost {
 public:
  std::string currentRoute() const override { return route; }
  std::string previousRoute() const override { return previous; }
  bool dialogOpen() const override { return open.has_value(); }
  void openDialog(VersionDialogScene scene) override {
    open = scene;
    actions.push_back(std::string("open:") + semanticsValue(scene));
  }
  void popDialog() override {
    open.reset();
    actions.push_back("popDialog");
  }
  void popRoute() override { actions.push_back("popRoute"); }
  void navigateTo(const std::string& to) override { actions.push_back("navigate:" + to); }
  bool shouldShowVersionUpdate() const override { return showUpdate; }
  void storeDismissalTime() override { actions.push_back("dismissed"); }
  void openUrl(const std::string& url) override { actions.push_back("url:" + url); }
  void logoutVersionIncompatible() override { actions.push_back("logout:versionIncompatible"); }
  void leaveManager() override { actions.push_back("leaveManager"); }

  std::string route = "/login";
  std::string previous;
  bool showUpdate = true;
  std::optional<VersionDialogScene> open;
  std::vector<std::string> actions;
};

// Member order matters: log is built from loop, and checker from host, so loop and host must be
// declared first. The flags are reset on both sides so that a blocked or skip state neither enters
// a test nor leaks out of it.
class VersionCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { versionFlags() = {}; }
  void TearDown() override { versionFlags() = {}; }
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  testsupport::VirtualLoop loop;
  testsupport::AppLogCapture log{loop};
  VersionChecker checker{host, "https://www.orbelan.example/download"};
};

TEST_F(VersionCheckerTest, Verdicts) {
  struct Case {
    std::string app;
    VersionInfo info;
    R verdict;
  };
  // The strings are minimum, maximum and latest, followed by the list of versions that must
  // update. An entry "1.2" covers 1.2.3, while "1" is too short and is ignored. A maximum of "1.2"
  // still admits 1.2.9 but not 1.3.0. An app version that does not parse, such as "1.2" or
  // "1.2.3-beta", skips the whole check, so even a minimum of 9.0 gives compatible. Blanks around
  // " 1.2.4 " do not stop it from counting.
  const Case cases[] = {
      {"1.2.3", {"", "", "", {"1.2"}}, R::forceUpdate},
      {"1.2.3", {"", "", "", {"1.2.4"}}, R::compatible},
      {"1.2.3", {"", "", "", {"1"}}, R::compatible},
      {"1.2.3", {"", "", "", {"1.2.3"}}, R::forceUpdate},
      {"1.2.9", {"1.3", "", "", {}}, R::forceUpdate},
      {"1.2.9", {"0.0", "", "", {}}, R::compatible},
      {"1.2.9", {"", "1.2", "", {}}, R::compatible},
      {"1.3.0", {"", "1.2", "", {}}, R::incompatible},
      {"2.1.9", {"", "2.1", "", {}}, R::compatible},
      {"2.2.0", {"", "2.1", "", {}}, R::incompatible},
      {"1.2.3", {"", "", "1.2.4", {}}, R::hasNewVersion},
      {"1.2.3", {"", "", "1.2.3", {}}, R::compatible},
      {"1.2", {"9.0", "", "", {"1.2"}}, R::compatible},
      {"1.2.3-beta", {"9.0", "", "", {}}, R::compatible},
      {"1.2.3", {"x.y", "1.1", "", {}}, R::incompatible},  // bad minimum skipped, maximum applies
      {"1.2.3", {"1.0.0", "2.0", "1.3", {}}, R::hasNewVersion},
      {"1.2.3", {" 1.2.4 ", "", "", {}}, R::forceUpdate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app + " min=" + c.info.min + " max=" + c.info.max + " latest=" + c.info.latest);
    EXPECT_EQ(checker.checkCompatibility(c.app, c.info), c.verdict);
  }
  // Stored lines carry an English summary of Chinese wording.
  auto has = [&](const std::string& line) { return log.contains(line); };
  // Each skipped value must leave a trace in the log: a malformed list entry, an unreadable app
  // version and a malformed minimum.
  EXPECT_TRUE(has("强制更新版本格式不对，忽略: \"1\""));
  EXPECT_TRUE(has("本机版本号解析失败，跳过版本检查: \"1.2\""));
  EXPECT_TRUE(has("版本策略最低版本格式不对，跳过: \"x.y\""));
}

TEST_F(VersionCheckerTest, DialogsAndTheirAnswers) {
  EXPECT_FALSE(checker.showVersionDialog({}, R::forceUpdate).proceed);
  EXPECT_TRUE(versionFlags().versionBlocked);
  EXPECT_FALSE(checker.showVersionDialog({}, R::incompatible).proceed);
  // The route is still /login here. The call also lifts the block that the two refusals before it
  // had set.
  EXPECT_TRUE(checker.showVersionDialog({}, R::hasNewVersion).proceed);  // not on /home: no dialog
  EXPECT_FALSE(versionFlags().versionBlocked);
  host->route = "/home";
  host->showUpdate = false;
  EXPECT_TRUE(checker.showVersionDialog({}, R::hasNewVersion).proceed);  // dismissed lately
  host->showUpdate = true;
  EXPECT_TRUE(checker.showVersionDialog({}, R::hasNewVersion).proceed);
  EXPECT_TRUE(checker.showVersionDialog({}, R::compatible).proceed);
  // Six calls open three dialogs: the two blocking ones, and the reminder once, when the route is
  // /home and showUpdate is true.
  EXPECT_EQ(host->actions, (std::vector<std::string>{"open:force-update", "open:incompatible", "open:available"}));
}

TEST_F(VersionCheckerTest, ButtonActions) {
  // Dismissible: cancel and the website both store the dismissal.
  checker.showVersionDialog({}, R::compatible);
  // A compatible verdict opens nothing, so the reminder is marked open by hand to give the action
  // something to close.
  host->open = VersionDialogScene::available;
  checker.openVersionActionPage(VersionDialogScene::available);
  EXPECT_EQ(host->actions, (std::vector<std::string>{"dismissed", "popDialog", "url:https://www.orbelan.example/download"}));

  // Blocking on the sign-in screen with its callback: the callback runs.
  host->actions.clear();
  int switched = 0;
  checker.showVersionDialog([&] { ++switched; }, R::forceUpdate);
  checker.openVersionActionPage(VersionDialogScene::forceUpdate);  // the dialog stays
  // With a callback, cancel closes the dialog and runs it; no sign-out, route pop or manager
  // switch is recorded.
  checker.handleCancel(VersionDialogScene::forceUpdate);
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(host->actions, (std::vector<std::string>{"open:force-update", "url:https://www.orbelan.example/download",
                                                     "popDialog"}));

  // Without a callback: on /home sign out, elsewhere leave the manager, on the
  // configuration page only close.
  host->actions.clear();
  checker.showVersionDialog({}, R::incompatible);
  // The dialog was opened on /login, yet the press signs out: the route is read when the button is
  // pressed.
  host->route = "/home";
  checker.handleCancel(VersionDialogScene::incompatible);
  EXPECT_TRUE(versionFlags().skipNextVersionCheck);
  EXPECT_TRUE(versionFlags().reconnectBeforeLogin);
  host->route = "/login";
  checker.handleSwitchManager();
  host->route = "/config_manager";
  checker.handleSwitchManager();
  // The list splits by press: the first gives popDialog, popRoute and the sign-out; the second
  // popRoute, leaveManager and the navigation; the third just popRoute.
  EXPECT_EQ(host->actions,
            (std::vector<std::string>{"open:incompatible", "popDialog", "popRoute", "logout:versionIncompatible",
                                      "popRoute", "leaveManager", "navigate:/config_manager", "popRoute"}));
}

TEST_F(VersionCheckerTest, CompatibilityCheckTurnsAnswersIntoJoinResults) {
  bool connected = true;
  std::optional<VersionInfo> published = VersionInfo{"1.3", "", "", {}};
  auto shared = std::make_shared<VersionChecker>(host, "https://www.orbelan.example/download");
  // The functions capture connected and published by reference, so assigning either one below
  // changes what the next check sees.
  CheckVersionCompatibility check({[&] { return connected; }, [] { return std::string("1.2.3"); },
                                   [&] { return published; }},
                                  shared);
  EXPECT_EQ(check.checkVersionCompatibility(), R::forceUpdate);
  EXPECT_TRUE(log.contains("版本检查结果: GrpcInitErrorType.forceUpdate")) << log.dump();
  EXPECT_TRUE(log.contains("版本检查不通过，取消manager加入")) << log.dump();

  // A newer version alone must not stop the join, so hasNewVersion is turned into compatible.
  published = VersionInfo{"", "", "1.2.4", {}};
  EXPECT_EQ(check.checkVersionCompatibility(), R::compatible);

  published = VersionInfo{};
  // A stale block is planted to show that a check with no limits published clears it.
  versionFlags().versionBlocked = true;
  EXPECT_EQ(check.checkVersionCompatibility(), R::success);
  EXPECT_FALSE(versionFlags().versionBlocked);

  published = VersionInfo{"9.0", "", "", {}};
  // 1.2.3 is below 9.0 and would be refused; the flag lets exactly one check through.
  versionFlags().skipNextVersionCheck = true;
  EXPECT_EQ(check.checkVersionCompatibility(), R::success);
  EXPECT_EQ(check.checkVersionCompatibility(), R::forceUpdate);  // the skip is used up

  // The 9.0 minimum is still published, so success here comes from the missing connection alone.
  connected = false;
  EXPECT_EQ(check.checkVersionCompatibility(), R::success);
}

}  // namespace
}  // namespace orbelan::net
