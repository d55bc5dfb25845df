/*
 * Carries out window operations on a host widget and reports each as a WindowError, where nullopt
 * means success and a text says what failed. Operations on the host first check that it still
 * exists. An event filter on the host turns a close request into listener calls while
 * preventClose_ is set, and destroy clears that flag so that its own close gets through.
 */
#include "app/yarv/window/qt_window_facility.h"

#include <QCloseEvent>
#include <QWindow>

#include "app/kit/loop.h"
#include "app/yarv/window/process_exit.h"
#include "platform/x11_taskbar/x11_taskbar.h"

namespace yarv {

namespace {
// Rounds to the nearest whole pixel, so 360.6 becomes 361 rather than being cut to 360.
QSize rounded(QSizeF size) { return size.toSize(); }
}  // namespace

QtWindowFacility::QtWindowFacility(QWidget* host, QObject* parent) : QObject(parent), host_(host) {
  host_->setWindowFlag(Qt::FramelessWindowHint, true);
  host_->setAttribute(Qt::WA_TranslucentBackground);
  host_->installEventFilter(this);
}

QtWindowFacility::~QtWindowFacility() {
  if (host_) host_->removeEventFilter(this);
}

// An engaged result is the failure, so "if (auto failed = missing())" is entered only when the
// host is gone.
WindowError QtWindowFacility::missing() const {
  if (host_) return std::nullopt;
  return std::string("window destroyed");
}

bool QtWindowFacility::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Close && preventClose_) {
    // Ignoring the event makes Qt treat the close as refused, and returning true keeps it from the
    // host. With no listeners the close is still refused.
    event->ignore();
    // A listener may add or end a subscription while it runs, which would invalidate a loop over
    // the member. One removed during the round is still called in that round.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

kit::Task<WindowError> QtWindowFacility::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::hide() {
  if (auto failed = missing()) co_return failed;
  host_->hide();
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::show() {
  if (auto failed = missing()) co_return failed;
  host_->show();
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::focus() {
  if (auto failed = missing()) co_return failed;
  // Neither call shows a hidden window or undoes minimising; show and restore do that.
  host_->raise();
  host_->activateWindow();
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::restore() {
  if (auto failed = missing()) co_return failed;
  // Clears only the minimised bit, so a window that was maximised comes back maximised.
  host_->setWindowState(host_->windowState() & ~Qt::WindowMinimized);
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::minimize() {
  if (auto failed = missing()) co_return failed;
  host_->showMinimized();
  co_return std::nullopt;
}

// These three answer false for a missing host, with no error to tell the cases apart.
kit::Task<bool> QtWindowFacility::isMinimized() { co_return host_ && host_->isMinimized(); }
kit::Task<bool> QtWindowFacility::isVisible() { co_return host_ && host_->isVisible(); }
kit::Task<bool> QtWindowFacility::isFullScreen() { co_return host_ && host_->isFullScreen(); }

kit::Task<WindowError> QtWindowFacility::setSkipTaskbar(bool skip) {
  // Before the native window exists there is no handle; the request is then dropped and still
  // reported as success.
  if (auto failed = missing()) co_return failed;
  // Only X11 has the hint; elsewhere the entry stays as it is.
  if (host_->windowHandle() != nullptr) platform::setSkipTaskbar(host_->windowHandle(), skip);
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::destroy() {
  if (auto failed = missing()) co_return failed;
  // Must come before close, or the event filter would refuse it and call the listeners instead.
  preventClose_ = false;
  host_->close();
  // Deletion is left to the event loop, since the call may come from one of the host's own
  // handlers.
  host_->deleteLater();
  // The window was the program: its end is the process's, with the store flushed.
  endProcess(0);
  // Reached with the default exit too, as QCoreApplication::exit only tells the loop to leave and
  // then returns.
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::setSize(QSizeF size) {
  if (auto failed = missing()) co_return failed;
  host_->resize(rounded(size));
  co_return std::nullopt;
}

// A missing host gives an invalid size, -1 by -1, not an empty 0 by 0.
kit::Task<QSizeF> QtWindowFacility::size() { co_return host_ ? QSizeF(host_->size()) : QSizeF(); }

kit::Task<WindowError> QtWindowFacility::setMinimumSize(QSizeF size) {
  if (auto failed = missing()) co_return failed;
  host_->setMinimumSize(rounded(size));
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::setMaximumSize(QSizeF size) {
  if (auto failed = missing()) co_return failed;
  host_->setMaximumSize(rounded(size));
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::startDragging() {
  if (auto failed = missing()) co_return failed;
  // Full screen or no native window yet means nothing to drag, which is not an error.
  if (host_->isFullScreen() || host_->windowHandle() == nullptr) co_return std::nullopt;
  // The window system takes over a press already under way, so this belongs in a mouse press
  // handler.
  if (!host_->windowHandle()->startSystemMove()) co_return std::string("system move not supported");
  co_return std::nullopt;
}

kit::Task<WindowError> QtWindowFacility::setAsFrameless() {
  if (auto failed = missing()) co_return failed;
  // Changing the flags of a shown window hides it; only when they change.
  if (!host_->windowFlags().testFlag(Qt::FramelessWindowHint)) {
    // Read before the flag change, which hides the window; a host that was hidden stays hidden.
    const bool visible = host_->isVisible();
    host_->setWindowFlag(Qt::FramelessWindowHint, true);
    if (visible) host_->show();
  }
  co_return std::nullopt;
}

void QtWindowFacility::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) {
  if (host_) {
    // The limits go first because resize is clamped to them. With an old minimum width of 800 and
    // a new size of 400, resizing first would stop at 800.
    host_->setMinimumSize(rounded(options.minimumSize));
    host_->setMaximumSize(rounded(options.maximumSize));
    host_->resize(rounded(options.size));
    host_->setAttribute(Qt::WA_TranslucentBackground, options.transparentBackground);
    if (!options.title.isEmpty()) host_->setWindowTitle(options.title);
    if (host_->windowHandle() != nullptr) platform::setSkipTaskbar(host_->windowHandle(), options.skipTaskbar);
  }
  QPointer<QtWindowFacility> self(this);
  // ready runs from the event loop, after this call has returned, and is skipped if the facility
  // or the host has gone by then.
  kit::post([self, ready = std::move(ready)] {
    if (self && self->host_ && ready) ready();
  }, this);
}

kit::Subscription QtWindowFacility::onCloseRequested(std::function<void()> listener) {
  // std::function values cannot be compared, so each listener gets a number by which its
  // subscription removes it.
  const int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  QPointer<QtWindowFacility> self(this);
  return kit::Subscription([self, id] {
    // The subscription may outlive the facility, and then there is no list left to edit.
    if (!self) return;
    std::erase_if(self->listeners_, [id](const auto& entry) { return entry.first == id; });
  });
}

}  // namespace yarv
