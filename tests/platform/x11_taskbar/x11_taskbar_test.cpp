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
  ASSERT_GT(server, 0) << "fork failed";  // -1 would be signalled as "every process"
  ::close(fds[1]);
  // Xvfb writes the number and the line end apart; closing the pipe between the two
  // writes kills it, so read the whole line.
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  const ssize_t n = static_cast<ssize_t>(number.size());
  if (n > 0) {
    const std::string display = ":" + number;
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
