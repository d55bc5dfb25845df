// The window's first options and what happens once it may be shown.
#include "app/yarv/window/window_size_util.h"

#include <gtest/gtest.h>

#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_window_facility.h"

namespace yarv {
namespace {

// Starts the window set-up against a recording window that holds back its ready signal, then
// releases it. That splits the run in two: first the options and one waiting call, then the calls
// that make the window visible and sized.
TEST(WindowSizeUtilTest, InitGivesTheFixedOptionsAndShowsOnlyOnceTheWindowIsReady) {
  testsupport::VirtualLoop loop;
  testsupport::RecordingWindowFacility window;
  window.holdReady = true;
  QStringList lines;
  WindowSizeUtil::setLogSink([&lines](const QString& line) { lines << line; });

  // Completes without waiting for the window.
  EXPECT_TRUE(loop.run(WindowSizeUtil::init(728, 384), std::chrono::milliseconds(0)));
  ASSERT_TRUE(window.options.has_value());
  const WindowOptions& o = *window.options;
  // init takes the height first: 728, 384 becomes 384 wide and 728 high.
  EXPECT_EQ(o.size, QSizeF(384, 728));
  EXPECT_EQ(o.minimumSize, QSizeF(384, 728));
  EXPECT_EQ(o.maximumSize, QSizeF(384, 728));
  EXPECT_TRUE(o.transparentBackground);
  EXPECT_FALSE(o.skipTaskbar);
  EXPECT_EQ(o.title, "Pellowind");
  EXPECT_TRUE(o.titleBarHidden);
  EXPECT_EQ(window.calls, QStringList{"waitUntilReadyToShow 384.0x728.0"});
  EXPECT_EQ(lines, QStringList{"窗口初始化：384.0x728.0"});

  window.releaseReady();
  loop.drain();
  EXPECT_EQ(window.calls, (QStringList{"waitUntilReadyToShow 384.0x728.0", "setAsFrameless", "show", "focus",
                                       "setSize 384.0x728.0"}));
  EXPECT_EQ(lines.last(), "set window size: 384.0x728.0");

  // The user can neither enlarge nor shrink it.
  loop.run(window.setSize({1000, 1000}));
  // Equal minimum and maximum leave one size, so 1000x1000 and 100x100 both end at 384x728.
  EXPECT_EQ(window.current, QSizeF(384, 728));
  loop.run(window.setSize({100, 100}));
  EXPECT_EQ(window.current, QSizeF(384, 728));
  // The sink refers to the local lines, so it is dropped before they go.
  WindowSizeUtil::setLogSink(nullptr);
}

}  // namespace
}  // namespace yarv
