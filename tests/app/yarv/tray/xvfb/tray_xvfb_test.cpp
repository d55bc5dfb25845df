// The Qt tray in a real (XEmbed) notification area: Xvfb with trayer, Qt on xcb
// without a session bus so it takes the XEmbed path. xdotool clicks the icon and
// a row. Writes the screen to <folder>/tray_xvfb.png.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidgetAction>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/yarv/tray/qt_tray_facility.h"

namespace {

// Runs the tray against a private X server and prints one line per check. main starts Xvfb, learns
// its display number through a pipe, points the environment at it and starts trayer, and only then
// creates the Qt application. xdotool supplies real pointer input, the listener's counters record
// what arrives, and waitFor keeps Qt's events moving until a condition holds. Failed checks add to
// this counter, which decides the exit code: 0 when all pass, 1 otherwise, and 2 when no pipe can
// be made.
int failures = 0;
void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// Tests the condition before the clock, so one that already holds succeeds at once. A condition
// that is always false turns this into a pause during which events are still handled.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

// keepFd is only tested for its sign. The descriptor itself passes through fork and exec because
// pipe() does not mark it close-on-exec. A child given one also keeps its normal output.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (keepFd < 0) {
      // Quiet children.
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves the child without running the exit handlers or
    // flushing the output buffers it copied from the parent.
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  // A failed fork gives -1, and kill(-1) would signal every process the user may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting reaps the child and makes sure it has ended before the next one is stopped.
  waitpid(pid, &status, 0);
}

// Blocks until xdotool has finished, so Qt sees the resulting input only when a later waitFor
// processes events.
void xdotool(const QStringList& args) { QProcess::execute("xdotool", args); }

}  // namespace

int main(int argc, char** argv) {
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  int fds[2];
  if (pipe(fds) != 0) return 2;
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten",
                            "tcp"},
                           fds[1]);
  // While the parent held the write end, the read below would never see the end of the pipe if
  // Xvfb died, and the program would hang.
  close(fds[1]);
  // Xvfb writes the number and the line end apart; closing the pipe between the two
  // writes kills it, so read the whole line.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::printf("FAIL Xvfb did not start\n");
    stop(xvfb);
    return 1;
  }
  const std::string display = ":" + number;
  // Set before trayer starts, which inherits it, and before QApplication is built, which reads it
  // to choose display and platform. A number of "99" gives ":99".
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const pid_t trayer =
      spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32"});

  {
    // The inner block destroys the facility and the application while the X server is still
    // running.
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    check(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), "a system tray is available");

    yarv::QtTrayFacility facility;
    int lefts = 0, rights = 0, closes = 0;
    QStringList rowClicks;
    yarv::TrayListener listener;
    listener.onLeftMouseDown = [&] {
      ++lefts;
      auto popping = facility.popUpMenu();
    };
    listener.onRightMouseDown = [&] { ++rights; };
    listener.onMenuClosed = [&] { ++closes; };
    listener.onCheckboxRowClicked = [](const yarv::TrayRow&) {};
    listener.onRowClicked = [&](const yarv::TrayRow& row) { rowClicks << row.key; };
    facility.setListener(listener);
    facility.setIcon("packages/shared/assets/images/yarv_logo_connected.png");
    auto row = [](int id, QString key, QString type, QString label, QString toolTip = {}) {
      yarv::TrayRow r;
      r.id = id;
      r.key = std::move(key);
      r.type = std::move(type);
      r.label = std::move(label);
      r.toolTip = std::move(toolTip);
      // Status headers and separators are thus disabled, and only the "normal" rows can be chosen.
      r.disabled = r.type != "normal";
      return r;
    };
    std::vector<yarv::TrayRow> rows{
        row(1, "system_proxy", "statusHeader", "Connected", "traySwitch:true:true:true:normal"),
        row(2, "tray_status_metrics", "statusHeader", QString("↑ 1.00 MB   ↓ 2.00 MB") + QChar(0x1F) + "38 ms"),
        row(3, "tray_status_separator", "separator", {}), row(4, "open_main", "normal", "Open Orbelan"),
        row(5, "exit", "normal", "Exit Orbelan")};
    facility.setMenu(rows);

    QSystemTrayIcon* icon = facility.trayIcon();
    // Embedded: the icon sits inside the tray at the top right, no longer at the origin.
    check(waitFor([&] { return icon->geometry().isValid() && icon->geometry().x() > 0; }), "the icon has a geometry");
    const QPoint centre = icon->geometry().center();
    std::printf("icon at %d,%d %dx%d\n", icon->geometry().x(), icon->geometry().y(), icon->geometry().width(),
                icon->geometry().height());

    xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    check(waitFor([&] { return facility.menu()->isVisible(); }), "a left click opens the menu");
    check(lefts == 1, "the left click is reported as Trigger");
    int statusRows = 0;
    for (QAction* action : facility.menu()->actions())
      if (qobject_cast<QWidgetAction*>(action) != nullptr) ++statusRows;
    // Of the five rows only the two statusHeader rows may be widget actions; the separator and the
    // two normal rows must not be.
    check(statusRows == 2, "the menu shows the status rows");
    // Gives the menu time to paint before the screen is saved.
    waitFor([] { return false; }, 300);
    QApplication::primaryScreen()->grabWindow(0).save(QDir(out).filePath("tray_xvfb.png"));

    QAction* openMain = nullptr;
    for (QAction* action : facility.menu()->actions())
      if (action->text() == "Open Orbelan") openMain = action;
    // If the row is not found the click is left out, and the next check fails after its timeout
    // instead of the program using a null pointer.
    if (openMain != nullptr) {
      // actionGeometry is relative to the menu, while xdotool needs screen coordinates.
      const QPoint at = facility.menu()->mapToGlobal(facility.menu()->actionGeometry(openMain).center());
      xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
      // Lets the menu take in the pointer's move before the button is pressed.
      waitFor([] { return false; }, 200);
      xdotool({"click", "1"});
    }
    check(waitFor([&] { return rowClicks.contains("open_main"); }), "a row's click reaches the handler");
    // Both must hold together, so a menu that closes without a report, or with two, fails.
    check(waitFor([&] { return !facility.menu()->isVisible() && closes == 1; }), "the menu closes and says so");

    xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"});
    check(waitFor([&] { return rights == 1; }), "a right click is reported as Context");
  }
  stop(trayer);
  stop(xvfb);
  std::printf("%s\n", failures == 0 ? "all passed" : "some failed");
  return failures == 0 ? 0 : 1;
}
