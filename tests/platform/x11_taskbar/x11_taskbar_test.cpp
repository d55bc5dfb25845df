// Off X11 (here the offscreen platform, which answers the X11 interface without a
// display connection) the taskbar hint sends nothing and reports so; on an X server
// (Xvfb) it is sent.
#include "platform/x11_taskbar/x11_taskbar.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QStandardPaths>
#include <QWindow>

#include <string>

namespace {

struct App {
  explicit App(const char* platform) {
    qputenv("QT_QPA_PLATFORM", platform);
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  int argc = 1;
  char name[17] = "x11_taskbar_test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
};

TEST(X11Taskbar, OffX11NothingIsSentForAShownWindow) {
  App app("offscreen");
  QWindow window;
  window.show();
  for (bool skip : {true, false}) EXPECT_FALSE(platform::setSkipTaskbar(&window, skip));
  EXPECT_FALSE(platform::setSkipTaskbar(nullptr, true));
}

TEST(X11Taskbar, OnAnXServerTheHintIsSent) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  if (xvfb.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t server = ::fork();
  if (server == 0) {
    const std::string fd = std::to_string(fds[1]);
    ::close(fds[0]);
    ::execl(xvfb.toLocal8Bit().constData(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char number[32] = {};
  const ssize_t n = ::read(fds[0], number, sizeof number - 1);
  ::close(fds[0]);
  if (n > 0) {
    const std::string display = ":" + std::string(number, static_cast<size_t>(n - (number[n - 1] == '\n' ? 1 : 0)));
    ::setenv("DISPLAY", display.c_str(), 1);
    App app("xcb");
    QWindow window;
    window.show();
    for (bool skip : {true, false}) EXPECT_TRUE(platform::setSkipTaskbar(&window, skip));
  }
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  ASSERT_GT(n, 0) << "Xvfb did not start";
}

}  // namespace
