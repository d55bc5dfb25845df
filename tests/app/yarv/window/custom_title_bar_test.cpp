// The title bar's buttons, keyboard and drag against the recording window.
#include "app/yarv/window/custom_title_bar.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/yarv/window/process_exit.h"
#include "app/yarv/window/window_border.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"

namespace yarv {
namespace {

// Tests a real CustomTitleBar while a recording facility takes the window calls and a hook
// collects exit codes, so no window is moved and the test process stays alive. Input goes through
// QTest, the loop is drained, and the recorded calls are compared in order. The stored user name
// decides whether close hides the window or ends the process.
class TitleBarTest : public ::testing::Test {
 protected:
  TitleBarTest() {
    setProcessExit([this](int code) { exits.push_back(code); });
    // Reads the member at each call, so a test can clear the name midway.
    bar.storedUser = [this] { return user; };
    bar.logLine = [this](const QString& line) { lines << line; };
    bar.resize(384, CustomTitleBar::kHeight);
  }
  // The exit hook is global and captures this fixture, so it must not outlive it.
  ~TitleBarTest() override { setProcessExit(nullptr); }

  testsupport::VirtualLoop loop;
  testsupport::RecordingWindowFacility window;
  CustomTitleBar bar;
  QString user = "alice";
  std::vector<int> exits;
  QStringList lines;
};

TEST_F(TitleBarTest, ButtonsAndDrag) {
  bar.show();
  EXPECT_EQ(bar.height(), 48);
  EXPECT_EQ(bar.minimizeButton()->size(), QSize(46, 47));
  // QRect::right() is left + width - 1, so a button flush with the edge of the 384-wide bar gives
  // 383.
  EXPECT_EQ(bar.closeButton()->geometry().right(), bar.width() - 1);

  QTest::mouseClick(bar.minimizeButton(), Qt::LeftButton);
  QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(20, 20));
  loop.drain();
  EXPECT_EQ(window.calls, QStringList({"minimize", "hide", "startDragging"}));
  EXPECT_TRUE(exits.empty());

  // Without a stored user name close ends the process at once, untouched window.
  user.clear();
  window.calls.clear();
  QTest::mouseClick(bar.closeButton(), Qt::LeftButton);
  loop.drain();
  EXPECT_EQ(exits, std::vector<int>({0}));
  EXPECT_EQ(lines, QStringList({"未登录关闭窗口"}));
  EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(TitleBarTest, KeyboardReachesBothButtons) {
  bar.show();
  // Qt gives keyboard focus only within the active window, so hasFocus() below depends on this.
  QApplication::setActiveWindow(&bar);
  bar.minimizeButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(bar.minimizeButton(), Qt::Key_Return);
  QTest::keyClick(bar.minimizeButton(), Qt::Key_Tab);
  EXPECT_TRUE(bar.closeButton()->hasFocus());
  QTest::keyClick(bar.closeButton(), Qt::Key_Space);
  loop.drain();
  EXPECT_EQ(window.calls, QStringList({"minimize", "hide"}));
}

TEST_F(TitleBarTest, BorderClipsThePage) {
  auto* page = new QWidget;
  std::unique_ptr<QWidget> framed(applyWindowBorder(page));
  framed->resize(384, 728);
  framed->show();
  // The frame keeps one pixel on each side: 384 - 2 = 382 and 728 - 2 = 726.
  EXPECT_EQ(page->geometry(), QRect(1, 1, 382, 726));
  EXPECT_FALSE(page->mask().contains(QPoint(0, 0))) << "the corner is cut";
  EXPECT_TRUE(page->mask().contains(QPoint(191, 363)));
}

}  // namespace
}  // namespace yarv
