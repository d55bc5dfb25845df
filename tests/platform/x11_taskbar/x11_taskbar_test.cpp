// Off X11 (here the offscreen platform, which answers the X11 interface without a
// display connection) the taskbar hint sends nothing and reports so.
#include "platform/x11_taskbar/x11_taskbar.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

TEST(X11Taskbar, OffX11NothingIsSentForAShownWindow) {
  int argc = 1;
  char name[] = "x11_taskbar_test";
  char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QWindow window;
  window.show();
  for (bool skip : {true, false}) EXPECT_FALSE(platform::setSkipTaskbar(&window, skip));
  EXPECT_FALSE(platform::setSkipTaskbar(nullptr, true));
}
