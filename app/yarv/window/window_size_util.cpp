/*
 * Holds the process's window pointer and sets the window's size and limits through it, writing a
 * log line for what was done. Start-up hands over fixed-size options, and a callback then makes
 * the window frameless, shows, focuses and sizes it. The facility is looked up again at each entry
 * point, so none of them keeps a pointer from an earlier call.
 */
#include "app/yarv/window/window_size_util.h"

#include <cmath>

#include "app/shared/common/logging/log_utils.h"

namespace yarv {

namespace {

// A function-local static is initialised on first use, so callers in other files do not depend on
// the order of static initialisation. The reference lets the getter and the setter share one slot.
WindowFacility*& facilitySlot() {
  static WindowFacility* facility = nullptr;
  return facility;
}

std::function<void(const QString&)>& sinkSlot() {
  static std::function<void(const QString&)> sink;
  return sink;
}

void writeLine(const QString& line) {
  // Looked up for each line, so a sink set or cleared later takes effect from the next line.
  if (sinkSlot())
    sinkSlot()(line);
  else
    app::logUtil().log(line);
}

QString sizeText(QSizeF size) {
  return WindowSizeUtil::dimensionText(size.width()) + QLatin1Char('x') + WindowSizeUtil::dimensionText(size.height());
}

const WindowError kNoWindow = std::string("no window");

}  // namespace

WindowFacility* windowFacility() { return facilitySlot(); }
void setWindowFacility(WindowFacility* facility) { facilitySlot() = facility; }

QString WindowSizeUtil::dimensionText(double value) {
  // Whole numbers get one decimal: 384 becomes "384.0". The finite test is needed because infinity
  // equals its own floor.
  if (std::isfinite(value) && value == std::floor(value)) return QString::number(value, 'f', 1);
  // 17 significant digits are enough to tell any two doubles apart; 384.5 still prints as "384.5",
  // while 0.1 prints as "0.10000000000000001".
  return QString::number(value, 'g', 17);
}

void WindowSizeUtil::setLogSink(std::function<void(const QString& line)> sink) { sinkSlot() = std::move(sink); }

kit::Task<void> WindowSizeUtil::init(double height, double width) {
  // The parameters come height first but QSizeF takes width first: init(728, 384) means 384 x 728.
  const QSizeF size(width, height);
  WindowOptions options;
  options.size = size;
  // Equal minimum and maximum pin the window to this size until updateMinSize or updateMaxSize
  // loosens them.
  options.minimumSize = size;
  options.maximumSize = size;
  options.transparentBackground = true;
  options.skipTaskbar = false;
  options.title = QStringLiteral("Pellowind");
  options.titleBarHidden = true;
  writeLine(QStringLiteral("窗口初始化：") + sizeText(size));
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return;
  // The size is captured by value because the callback may run after this coroutine has ended.
  window->waitUntilReadyToShow(options, [size] {
    [](QSizeF wanted) -> kit::Task<void> {
      // Asked again, as the facility may have been replaced or cleared before the callback runs.
      WindowFacility* window = windowFacility();
      if (window == nullptr) co_return;
      // The answers of these steps are dropped, so a failed one does not keep the later ones from
      // being tried.
      auto frameless = window->setAsFrameless();
      co_await frameless;
      auto showing = window->show();
      co_await showing;
      auto focusing = window->focus();
      co_await focusing;
      auto sizing = setWindowSize(wanted);
      co_await sizing;
    }(size);
  });
}

kit::Task<WindowError> WindowSizeUtil::setWindowSize(QSizeF size) {
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return kNoWindow;
  auto setting = window->setSize(size);
  // A failure goes back to the caller without a log line.
  if (WindowError failed = co_await setting) co_return failed;
  auto reading = window->size();
  const QSizeF actual = co_await reading;
  // Logs the size the window reports, which can differ from the one asked for.
  writeLine(QStringLiteral("set window size: ") + sizeText(actual));
  co_return std::nullopt;
}

kit::Task<WindowError> WindowSizeUtil::updateMinSize(QSizeF size) {
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return kNoWindow;
  auto setting = window->setMinimumSize(size);
  if (WindowError failed = co_await setting) co_return failed;
  // Unlike setWindowSize, this logs the requested value and reads nothing back.
  writeLine(QStringLiteral("更新窗口最小尺寸: ") + sizeText(size));
  co_return std::nullopt;
}

kit::Task<WindowError> WindowSizeUtil::updateMaxSize(QSizeF size) {
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return kNoWindow;
  auto setting = window->setMaximumSize(size);
  if (WindowError failed = co_await setting) co_return failed;
  writeLine(QStringLiteral("更新窗口最大尺寸: ") + sizeText(size));
  co_return std::nullopt;
}

}  // namespace yarv
