// The window on a real X server, read back from the server's screen (not from the
// widget's own painting): Xvfb alone has no compositing manager, so the clear
// pixels of a translucent window would show black; `xcompmgr -n` is one. Runs at
// the scale of QT_SCALE_FACTOR on a screen that holds it. Writes the corner
// pictures to <folder>/compositor_*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QThread>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/shared/common/ui/window_shape/opaque_window_shaper.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "platform/compositor/compositor_watch.h"
#include "tests/app/yarv/startup/desktop_start_fixture.h"
#include "tests/support/x11_selection_flapper.h"

namespace {

QString sheets = QStringLiteral("sheets");
const QColor kBackdrop(0, 160, 0);

pid_t spawn(const std::vector<std::string>& args, int keepFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (keepFd < 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

void turnLoop(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What the X server shows in `area` of the screen, as another client reads it.
QImage screenArea(const QRect& area) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  QImage picture;
  if (xcb_connection_has_error(connection) == 0) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                                static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                                static_cast<uint16_t>(area.height()), ~0u);
    if (xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr)) {
      // Depth 24 in 32-bit pixels: the byte order of QImage::Format_RGB32 on this machine.
      const int length = xcb_get_image_data_length(reply);
      if (length == area.width() * area.height() * 4) {
        picture = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                         QImage::Format_RGB32)
                      .copy();
      }
      std::free(reply);
    }
  }
  xcb_disconnect(connection);
  return picture;
}

// Device pixels per logical one: the screen is read in its own pixels.
int scale() { return qRound(qApp->devicePixelRatio()); }
QRect onScreen(const QRect& logical) {
  return QRect(logical.topLeft() * scale(), logical.size() * scale());
}

// The window's bounding shape as the X server holds it: one rectangle over the
// whole window when it is not cut.
QRegion shapeOf(const QWidget& window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  QRegion shape;
  if (xcb_connection_has_error(connection) == 0) {
    auto cookie = xcb_shape_get_rectangles(connection, static_cast<xcb_window_t>(window.winId()),
                                           XCB_SHAPE_SK_BOUNDING);
    if (xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(connection, cookie, nullptr)) {
      const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
      for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
        shape += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
      }
      std::free(reply);
    }
  }
  xcb_disconnect(connection);
  return shape;
}
bool cut(const QWidget& window) { return shapeOf(window) != QRegion(QRect(QPoint(0, 0), window.size() * scale())); }

bool near(QColor a, QColor b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}
// A pixel the window's painting leaves mostly clear, shown without a compositor:
// one its outline covers at least mostly shows more than half its colour, lighter
// than this for every edge the windows here paint.
bool dark(QColor c) { return std::max({c.red(), c.green(), c.blue()}) < 100; }

// Dark pixels in `picture` inside `area`, as "x,y" words for the failure text.
std::string darkPixels(const QImage& picture, const QRect& area) {
  std::string found;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!dark(picture.pixelColor(x, y))) continue;
      if (++count <= 8) found += " " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " dark pixels, first:" + found;
}

std::string colour(QColor c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// Made before the started application and gone after it: the root listens to it.
struct DisplayWatch {
  std::unique_ptr<platform::CompositorWatch> watch = platform::makeDisplayCompositorWatch();
};

class CompositorScreen : public DisplayWatch, public testsupport::DesktopStartTest {
 protected:
  CompositorScreen() {
    backdrop.setWindowFlag(Qt::FramelessWindowHint);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, kBackdrop);
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(0, 0, 1024, 900);  // the screen, in logical pixels
    backdrop.show();
    // As the runner's window facility makes the window.
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setGeometry(100, 40, 384, 728);
  }
  ~CompositorScreen() override { stopCompositor(); }

  void startCompositor() {
    compositor = spawn({"xcompmgr", "-n"});
    ASSERT_TRUE(waitFor([this] { return watch->compositing(); })) << "xcompmgr took no compositing selection";
  }
  void stopCompositor() {
    if (compositor <= 0) return;
    stopProcess(compositor);
    compositor = 0;
    EXPECT_TRUE(waitFor([this] { return !watch->compositing(); })) << "the selection stayed owned";
  }
  // Lets the window and the compositor draw.
  void letDraw() { settle(600); }

  // The window and 4 logical pixels round it; also its four corners enlarged.
  QImage corners(const char* name) {
    const QImage shot = screenArea(onScreen(window.geometry().adjusted(-4, -4, 4, 4)));
    shot.save(QDir(sheets).filePath(QStringLiteral("compositor_%1_x%2.png").arg(QLatin1String(name)).arg(scale())));
    if (shot.isNull()) return shot;
    const int kEdge = 20 * scale();
    QImage zoom(4 * kEdge * 8 + 3 * 8, kEdge * 8, QImage::Format_RGB32);
    zoom.fill(Qt::gray);
    const QPoint from[] = {{0, 0}, {shot.width() - kEdge, 0}, {0, shot.height() - kEdge},
                           {shot.width() - kEdge, shot.height() - kEdge}};
    QPainter painter(&zoom);
    for (int i = 0; i < 4; ++i) {
      painter.drawImage(QRect(i * (kEdge * 8 + 8), 0, kEdge * 8, kEdge * 8), shot.copy(QRect(from[i], QSize(kEdge, kEdge))));
    }
    painter.end();
    zoom.save(QDir(sheets).filePath(
        QStringLiteral("compositor_%1_corners_x%2.png").arg(QLatin1String(name)).arg(scale())));
    return shot;
  }

  // Each corner shows the backdrop; no corner square holds a dark pixel; the middle is the page.
  void expectCornersClear(const QImage& shot, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_FALSE(shot.isNull()) << "the server gave no picture";
    const int room = 4 * scale();
    const int side = 12 * scale();
    const QRect inner = shot.rect().adjusted(room, room, -room, -room);
    const QPoint corners[] = {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()};
    for (const QPoint& corner : corners) {
      EXPECT_TRUE(near(shot.pixelColor(corner), kBackdrop)) << "corner " << corner.x() << "," << corner.y() << " is "
                                                            << colour(shot.pixelColor(corner));
      const QRect square(corner.x() == inner.left() ? inner.left() : inner.right() - side + 1,
                         corner.y() == inner.top() ? inner.top() : inner.bottom() - side + 1, side, side);
      EXPECT_EQ(darkPixels(shot, square), "");
    }
    EXPECT_TRUE(near(shot.pixelColor(inner.center()), Qt::white)) << colour(shot.pixelColor(inner.center()));
  }

  QWidget backdrop;
  pid_t compositor = 0;
};

TEST(DisplayCompositorWatch, FollowsTheOwnerOfTheCompositingSelection) {
  auto watch = platform::makeDisplayCompositorWatch();
  std::vector<bool> told;
  watch->onChange([&told](bool compositing) { told.push_back(compositing); });
  EXPECT_FALSE(watch->compositing()) << "Xvfb alone has no compositor";
  const pid_t compositor = spawn({"xcompmgr", "-n"});
  EXPECT_TRUE(waitFor([&] { return !told.empty(); }));
  EXPECT_TRUE(watch->compositing());
  stopProcess(compositor);
  EXPECT_TRUE(waitFor([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_FALSE(watch->compositing());
}

// A program that takes and drops the selection as fast as it can: however many
// notices wait when the loop turns, the listener hears a few answers (reshaping
// every window each time), never one per change, and the last is the state the
// selection ended in.
TEST(DisplayCompositorWatch, ABurstOfChangesIsToldAsTheStateItEndsIn) {
  constexpr int kFlaps = 3000;
  for (const bool endsOwned : {true, false}) {
    SCOPED_TRACE(endsOwned ? "ends owned" : "ends free");
    auto watch = platform::makeDisplayCompositorWatch();
    std::vector<bool> told;
    watch->onChange([&told](bool compositing) { told.push_back(compositing); });
    {
      testsupport::SelectionFlapper flapper("_NET_WM_CM_S0");
      ASSERT_TRUE(flapper.ok());
      // The loop does not turn meanwhile: the notices pile up for it.
      flapper.flap(kFlaps, endsOwned);
      QThread::msleep(200);
      EXPECT_TRUE(waitFor([&] { return watch->compositing() == endsOwned; }));
      turnLoop(300);
      EXPECT_LE(told.size(), 4u);
      if (endsOwned) {
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(told.back());
      } else {
        EXPECT_TRUE(told.empty() || !told.back());
      }
      told.clear();
    }
    // The flapper's connection closed: what it owned is free again.
    EXPECT_TRUE(waitFor([&] { return !watch->compositing(); }));
    turnLoop(100);
    EXPECT_EQ(told, endsOwned ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

TEST_F(CompositorScreen, MainWindowCornersShowWhatIsBehindWithAndWithoutACompositor) {
  start([this](yarv::DesktopStartParts& parts) { parts.compositor = watch.get(); });
  ASSERT_NE(root, nullptr);
  letDraw();
  EXPECT_TRUE(cut(window));
  expectCornersClear(corners("none"), "no compositor: the window is cut to its rounded frame");

  startCompositor();
  letDraw();
  EXPECT_FALSE(cut(window)) << "the soft edge is the compositor's to blend";
  expectCornersClear(corners("xcompmgr"), "with a compositor: the clear corners blend");

  stopCompositor();
  letDraw();
  EXPECT_TRUE(cut(window));
  expectCornersClear(corners("after"), "the compositor went: cut again");
}

TEST_F(CompositorScreen, CountryMenuHasNoBlackFrameWithoutACompositor) {
  start([this](yarv::DesktopStartParts& parts) { parts.compositor = watch.get(); });
  ASSERT_NE(root, nullptr);
  QWidget host(nullptr, Qt::FramelessWindowHint);
  host.setGeometry(560, 40, 300, 120);
  host.setAutoFillBackground(true);
  app::DropdownCountryCodePickerProps props;
  props.selectedCountry = app::CountryCodeEntity{"+86", "CN", "中国", "China"};
  auto* picker = new app::DropdownCountryCodePicker(props, &host);
  picker->move(40, 20);
  host.show();
  letDraw();
  picker->openMenu();
  ASSERT_NE(picker->menu(), nullptr);
  QWidget* popup = picker->menu()->window();
  letDraw();
  const QMargins room = picker->menu()->contentsMargins() * scale();
  ASSERT_GE(room.left(), 4) << "the menu draws a shadow round its card";
  const QImage shot = screenArea(onScreen(popup->geometry()));
  shot.save(QDir(sheets).filePath(QStringLiteral("compositor_country_menu_x%1.png").arg(scale())));
  ASSERT_FALSE(shot.isNull());
  // The shadow's room round the card shows what is behind, never black.
  const QRect card = shot.rect().marginsRemoved(room);
  EXPECT_EQ(darkPixels(shot, QRect(0, 0, shot.width(), room.top())), "") << "above the card";
  EXPECT_EQ(darkPixels(shot, QRect(0, card.bottom() + 1, shot.width(), room.bottom())), "") << "below the card";
  EXPECT_EQ(darkPixels(shot, QRect(0, 0, room.left(), shot.height())), "") << "left of the card";
  EXPECT_EQ(darkPixels(shot, QRect(card.right() + 1, 0, room.right(), shot.height())), "") << "right of the card";
  // The card's rounded corners: cut, not left as dark dots.
  const int side = 8 * scale();
  for (const QPoint& corner : {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()}) {
    const QRect square(corner.x() == card.left() ? card.left() : card.right() - side + 1,
                       corner.y() == card.top() ? card.top() : card.bottom() - side + 1, side, side);
    EXPECT_EQ(darkPixels(shot, square), "") << "the card's corner at " << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(near(shot.pixelColor(card.center().x(), card.top() + 2), Qt::white)) << "the card is drawn";
  picker->closeMenu();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) sheets = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(sheets);
  int fds[2];
  if (pipe(fds) != 0) return 2;
  // 1024 x 900 logical pixels at the scale the test runs at.
  const int factor = std::max(1, qRound(qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble()));
  const std::string screen = std::to_string(1024 * factor) + "x" + std::to_string(900 * factor) + "x24";
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                           fds[1]);
  close(fds[1]);
  // Xvfb writes the number and the line end apart: read the whole line.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    std::printf("Xvfb did not start\n");
    stopProcess(xvfb);
    return 1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  int result = 1;
  {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  stopProcess(xvfb);
  return result;
}
