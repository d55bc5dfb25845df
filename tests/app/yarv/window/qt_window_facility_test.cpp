// The Qt window facility: close prevention, sizes and destruction.
#include "app/yarv/window/qt_window_facility.h"

#include <gtest/gtest.h>

#include "app/yarv/window/process_exit.h"
#include "tests/support/kit/virtual_loop.h"

namespace yarv {
namespace {

// Drives the window facility over real QWidgets and checks the widget's state, the close listener
// and the process exit hook. A VirtualLoop runs the returned tasks, so what waits for a later turn
// can be told from what is done at once. One test follows close requests through to destruction,
// the other the options and the ready callback.
TEST(QtWindowFacilityTest, CloseIsReportedWhilePreventedAndDestroyEndsTheProcess) {
  testsupport::VirtualLoop loop;
  std::vector<int> exits;
  setProcessExit([&exits](int code) { exits.push_back(code); });
  auto* host = new QWidget;
  QtWindowFacility window(host);
  EXPECT_TRUE(host->windowFlags().testFlag(Qt::FramelessWindowHint));
  host->show();
  int requests = 0;
  auto subscription = window.onCloseRequested([&requests] { ++requests; });

  host->close();  // not prevented yet: closes
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(requests, 0);

  host->show();
  loop.run(window.setPreventClose(true));
  host->close();
  EXPECT_TRUE(host->isVisible());
  EXPECT_EQ(requests, 1);

  loop.run(window.setMinimumSize({384, 728}));
  loop.run(window.setMaximumSize({384, 728}));
  // Minimum and maximum are equal, so the 900x900 asked for is bounded to 384x728.
  loop.run(window.setSize({900, 900}));
  EXPECT_EQ(*loop.run(window.size()), QSizeF(384, 728));

  loop.run(window.destroy());
  EXPECT_EQ(exits, std::vector<int>({0}));
  EXPECT_EQ(requests, 1) << "destruction is not a close request";
  loop.drain();
  EXPECT_EQ(loop.run(window.hide()).value(), WindowError(std::string("window destroyed")));
  // The hook refers to the local exits, so it must not outlast this test.
  setProcessExit(nullptr);
}

TEST(QtWindowFacilityTest, OptionsApplyAtOnceAndTheWindowIsReadyInTheNextTurn) {
  testsupport::VirtualLoop loop;
  QWidget host;
  QtWindowFacility window(&host);
  WindowOptions options;
  options.size = options.minimumSize = options.maximumSize = QSizeF(384, 728);
  options.title = QStringLiteral("Pellowind");
  bool ready = false;
  window.waitUntilReadyToShow(options, [&ready] { ready = true; });
  EXPECT_EQ(host.size(), QSize(384, 728));
  EXPECT_EQ(host.minimumSize(), QSize(384, 728));
  EXPECT_EQ(host.maximumSize(), QSize(384, 728));
  EXPECT_TRUE(host.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(host.windowTitle(), "Pellowind");
  EXPECT_FALSE(ready);
  loop.drain();
  EXPECT_TRUE(ready);

  // Already frameless: a shown window stays shown.
  host.show();
  // Qt hides a shown widget when its window flags are set, so setting the flag again here would
  // fail the visibility check unless the window were shown anew.
  EXPECT_EQ(loop.run(window.setAsFrameless()).value(), WindowError());
  EXPECT_TRUE(host.isVisible());
  EXPECT_TRUE(host.windowFlags().testFlag(Qt::FramelessWindowHint));
}

}  // namespace
}  // namespace yarv
