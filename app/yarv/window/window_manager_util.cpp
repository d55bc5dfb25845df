/*
 * Turns close requests and show or hide wishes into ordered calls on the process's window
 * facility, looked up afresh by each operation. A close request passes from the listener set in
 * init to onWindowClose, which picks between exit and hideWindow. Hiding and showing stop at their
 * first failed step and print it; exiting carries on regardless.
 */
#include "app/yarv/window/window_manager_util.h"

#include <QDebug>

#include "app/kit/clock.h"
#include "app/shared/common/storage/user_login_storage.h"

namespace yarv {

namespace {
QString errorText(const WindowError& error) { return QString::fromStdString(error.value_or(std::string())); }
const WindowError kNoWindow = std::string("no window");
}  // namespace

WindowManagerUtil& WindowManagerUtil::instance() {
  static WindowManagerUtil util;
  return util;
}

void WindowManagerUtil::resetForTest() {
  closeSubscription_ = {};
  initialised_ = false;
  exiting_ = false;
  storedUser = nullptr;
  debugPrint = nullptr;
}

QString WindowManagerUtil::user() const { return storedUser ? storedUser() : app::UserLoginStorage::getUser(); }

void WindowManagerUtil::print(const QString& line) const {
  if (debugPrint)
    debugPrint(line);
  else
    qDebug().noquote() << line;
}

kit::Task<void> WindowManagerUtil::init() {
  if (initialised_) co_return;
  // Set before the first await, so a second call made while this one is suspended returns at once.
  // The facility has to be set beforehand, because a run without a window also counts as the one
  // run.
  initialised_ = true;
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return;
  auto preventing = window->setPreventClose(true);
  co_await preventing;
  closeSubscription_ = window->onCloseRequested([this] {
    // The listener returns void and cannot await, so an inner coroutine does. It takes the object
    // as a parameter, which is copied into the coroutine frame; a capture would stay behind in the
    // closure.
    [](WindowManagerUtil* self) -> kit::Task<void> {
      auto closing = self->onWindowClose();
      co_await closing;
    }(this);
  });
}

kit::Task<void> WindowManagerUtil::onWindowClose() {
  // A request that arrives while exit is suspended must not hide the window or start a second
  // exit.
  if (exiting_) co_return;
  if (user().isEmpty()) {
    auto exiting = exit();
    co_await exiting;
  } else {
    auto hiding = hideWindow();
    co_await hiding;
  }
}

kit::Task<void> WindowManagerUtil::hideWindow() {
  WindowFacility* window = windowFacility();
  if (window == nullptr) {
    print(QStringLiteral("隐藏窗口失败: ") + errorText(kNoWindow));
    co_return;
  }
  // The taskbar entry is settled before hiding; if that fails, the window stays as it is and the
  // error is printed.
  auto keeping = window->setSkipTaskbar(false);
  WindowError failed = co_await keeping;
  if (!failed) {
    auto hiding = window->hide();
    failed = co_await hiding;
  }
  if (failed) print(QStringLiteral("隐藏窗口失败: ") + errorText(failed));
}

kit::Task<void> WindowManagerUtil::exit() {
  // Raised before the awaits below, so that onWindowClose ignores requests from here on.
  exiting_ = true;
  WindowFacility* window = windowFacility();
  if (window == nullptr) co_return;
  // Prevention is lifted ahead of the destruction. Neither answer is looked at, so destroy is
  // still tried when this step fails.
  auto allowing = window->setPreventClose(false);
  co_await allowing;
  auto destroying = window->destroy();
  co_await destroying;
}

kit::Task<void> WindowManagerUtil::showAndActivateWindow() {
  WindowFacility* window = windowFacility();
  if (window == nullptr) {
    print(QStringLiteral("显示窗口失败: ") + errorText(kNoWindow));
    co_return;
  }
  // Both states are read before anything changes. A window that was minimised and not visible is
  // therefore restored and then shown, with a settling pause after each step.
  auto askMinimized = window->isMinimized();
  const bool minimized = co_await askMinimized;
  auto askVisible = window->isVisible();
  const bool visible = co_await askVisible;
  WindowError failed;
  if (minimized) {
    auto restoring = window->restore();
    failed = co_await restoring;
    if (!failed) {
      auto pause = kit::processClock().delay(kSettle);
      co_await pause;
    }
  }
  if (!failed && !visible) {
    auto showing = window->show();
    failed = co_await showing;
    if (!failed) {
      auto pause = kit::processClock().delay(kSettle);
      co_await pause;
    }
  }
  // Focus comes after restore and show; an earlier failure is still in `failed` and skips the
  // remaining steps.
  if (!failed) {
    auto focusing = window->focus();
    failed = co_await focusing;
  }
  if (!failed) {
    auto keeping = window->setSkipTaskbar(false);
    failed = co_await keeping;
  }
  if (failed) print(QStringLiteral("显示窗口失败: ") + errorText(failed));
}

}  // namespace yarv
