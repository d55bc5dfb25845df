// The close rule, hide, exit and show-and-activate against the recording window.
#include "app/yarv/window/window_manager_util.h"

#include <gtest/gtest.h>

#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"

namespace yarv {
namespace {

using namespace std::chrono_literals;

// Checks how the window manager singleton turns close requests, hiding and showing into window
// calls. The recording window keeps calls as text, so the tests compare their order too. The
// stored user name comes from a member the tests change. The singleton outlives a fixture, so it
// is reset on both sides of each test.
class WindowManagerTest : public ::testing::Test {
 protected:
  WindowManagerTest() {
    util().resetForTest();
    util().storedUser = [this] { return user; };
    util().debugPrint = [this](const QString& line) { printed << line; };
  }
  // The body runs before the members are destroyed, so the reset comes while what the callbacks
  // reach through this still exists.
  ~WindowManagerTest() override { util().resetForTest(); }
  static WindowManagerUtil& util() { return WindowManagerUtil::instance(); }

  testsupport::VirtualLoop loop;
  testsupport::RecordingWindowFacility window;
  QString user;
  QStringList printed;
};

TEST_F(WindowManagerTest, CloseRule) {
  loop.run(util().init());
  loop.run(util().init());  // once only
  EXPECT_EQ(window.calls, QStringList({"setPreventClose true"}));
  ASSERT_TRUE(window.closeListener);
  EXPECT_EQ(window.closeListeners, 1);

  // A stored user name hides to the tray; without one the window is destroyed.
  user = "alice";
  window.calls.clear();
  window.closeListener();
  loop.drain();
  EXPECT_EQ(window.calls, QStringList({"setSkipTaskbar false", "hide"}));
  EXPECT_FALSE(util().isExiting());

  user = "";
  window.calls.clear();
  window.closeListener();
  loop.drain();
  EXPECT_EQ(window.calls, QStringList({"setPreventClose false", "destroy"}));
  EXPECT_TRUE(util().isExiting());

  // A second close request after exit started is ignored.
  window.calls.clear();
  // With a user set, the hide path would record calls, so an empty list shows that the exit state
  // decides first.
  user = "alice";
  window.closeListener();
  loop.drain();
  EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(WindowManagerTest, HideFailureIsPrintedOnly) {
  window.fail("hide", "denied");
  loop.run(util().hideWindow());
  EXPECT_EQ(printed, QStringList({"隐藏窗口失败: denied"}));
}

TEST_F(WindowManagerTest, ShowAndActivateRestoresShowsAndFocusesWithTwoPauses) {
  window.minimized = true;
  window.visible = false;
  bool done = false;
  // The closure is a temporary, so the flag goes in as a parameter, which the coroutine frame
  // copies; a capture would dangle after this statement.
  [](bool* out) -> kit::Task<void> {
    auto showing = WindowManagerUtil::instance().showAndActivateWindow();
    co_await showing;
    *out = true;
  }(&done);
  loop.drain();
  EXPECT_EQ(window.calls, QStringList({"restore"}));
  // 49 ms and then 1 ms pin each pause at 50 ms: show comes at 50, focus at 100.
  loop.advance(49ms);
  EXPECT_EQ(window.calls, QStringList({"restore"}));
  loop.advance(1ms);
  EXPECT_EQ(window.calls, QStringList({"restore", "show"}));
  loop.advance(49ms);
  EXPECT_FALSE(done);
  loop.advance(1ms);
  EXPECT_EQ(window.calls, QStringList({"restore", "show", "focus", "setSkipTaskbar false"}));
  EXPECT_TRUE(done);

  // Already shown: only focus and the taskbar entry, no pause.
  window.calls.clear();
  loop.run(util().showAndActivateWindow(), 0ms);
  EXPECT_EQ(window.calls, QStringList({"focus", "setSkipTaskbar false"}));

  window.fail("focus", "gone");
  loop.run(util().showAndActivateWindow(), 0ms);
  // The list is not cleared in this test, so one entry also means the earlier runs printed
  // nothing.
  EXPECT_EQ(printed, QStringList({"显示窗口失败: gone"}));
}

}  // namespace
}  // namespace yarv
