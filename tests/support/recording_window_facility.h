// The window facility of tests: records every operation in order ("setSize
// 384.0x728.0", "hide", ...), keeps the size and its bounds as a window would
// (the size clamped to them), and fails the operations the test names.
#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <string>

#include "app/yarv/window/window_facility.h"
#include "app/yarv/window/window_size_util.h"

namespace testsupport {

// Stands in for the process-wide window facility for as long as it lives: the constructor installs
// it and the destructor puts back the one it found. Operations change the plain public fields
// first and then go through `record`, which logs the call and picks its result, so an operation
// told to fail has still changed the state. State queries read those fields and leave no trace in
// `calls`. A test drives the other direction itself, through `closeListener` and `releaseReady`.
class RecordingWindowFacility final : public yarv::WindowFacility {
 public:
  // `previous_` is read before the body replaces the facility. Nested instances must therefore end
  // in reverse order, or an ended one could be put back.
  RecordingWindowFacility() : previous_(yarv::windowFacility()) { yarv::setWindowFacility(this); }
  ~RecordingWindowFacility() override { yarv::setWindowFacility(previous_); }
  RecordingWindowFacility(const RecordingWindowFacility&) = delete;
  RecordingWindowFacility& operator=(const RecordingWindowFacility&) = delete;

  kit::Task<yarv::WindowError> setPreventClose(bool prevent) override {
    return record(QStringLiteral("setPreventClose ") + (prevent ? "true" : "false"));
  }
  kit::Task<yarv::WindowError> hide() override {
    visible = false;
    return record("hide");
  }
  kit::Task<yarv::WindowError> show() override {
    visible = true;
    return record("show");
  }
  kit::Task<yarv::WindowError> focus() override { return record("focus"); }
  kit::Task<yarv::WindowError> restore() override {
    minimized = false;
    return record("restore");
  }
  kit::Task<yarv::WindowError> minimize() override {
    minimized = true;
    return record("minimize");
  }
  kit::Task<bool> isMinimized() override { co_return minimized; }
  kit::Task<bool> isVisible() override { co_return visible; }
  kit::Task<bool> isFullScreen() override { co_return fullScreen; }
  kit::Task<yarv::WindowError> setSkipTaskbar(bool skip) override {
    return record(QStringLiteral("setSkipTaskbar ") + (skip ? "true" : "false"));
  }
  kit::Task<yarv::WindowError> destroy() override { return record("destroy"); }
  kit::Task<yarv::WindowError> setSize(QSizeF size) override {
    // The maximum is applied last and wins if the bounds conflict. With a minimum of 400x700, a
    // request for 384x728 gives 400x728, while the log keeps the 384x728 asked for.
    current = size.expandedTo(minimum).boundedTo(maximum);
    return record("setSize " + text(size));
  }
  kit::Task<QSizeF> size() override { co_return current; }
  kit::Task<yarv::WindowError> setMinimumSize(QSizeF size) override {
    // Moves only the bound; `current` meets it at the next setSize.
    minimum = size;
    return record("setMinimumSize " + text(size));
  }
  kit::Task<yarv::WindowError> setMaximumSize(QSizeF size) override {
    maximum = size;
    return record("setMaximumSize " + text(size));
  }
  kit::Task<yarv::WindowError> startDragging() override { return record("startDragging"); }
  kit::Task<yarv::WindowError> setAsFrameless() override { return record("setAsFrameless"); }
  // Applies the options as a window would; `ready` runs at once unless the test
  // holds it (`holdReady`), then `releaseReady` runs it.
  void waitUntilReadyToShow(const yarv::WindowOptions& given, std::function<void()> ready) override {
    options = given;
    minimum = given.minimumSize;
    maximum = given.maximumSize;
    current = given.size.expandedTo(minimum).boundedTo(maximum);
    // Logged directly rather than through `record`, so `fail` has no effect here, and logged
    // before `ready` runs, so the calls `ready` makes come after it.
    calls << "waitUntilReadyToShow " + text(given.size);
    if (holdReady) {
      heldReady = std::move(ready);
    } else if (ready) {
      ready();
    }
  }
  void releaseReady() {
    // The slot is emptied before the callback runs, so a second release does nothing.
    if (auto ready = std::exchange(heldReady, nullptr)) ready();
  }
  kit::Subscription onCloseRequested(std::function<void()> listener) override {
    // There is one slot: a later listener replaces the earlier one, while `closeListeners` counts
    // each subscription. The undo function uses `this`, so the facility must outlive the
    // subscription.
    closeListener = std::move(listener);
    ++closeListeners;
    return kit::Subscription([this] {
      closeListener = nullptr;
      --closeListeners;
    });
  }

  // Operations (their first word) that fail with `error` from now on.
  void fail(const QString& operation, const std::string& error) { failures[operation] = error; }

  QStringList calls;
  QSizeF current{900, 640};
  QSizeF minimum{0, 0};
  QSizeF maximum{100000, 100000};
  bool minimized = false;
  bool visible = true;
  bool fullScreen = false;
  std::function<void()> closeListener;
  int closeListeners = 0;
  std::map<QString, std::string> failures;
  std::optional<yarv::WindowOptions> options;
  bool holdReady = false;
  std::function<void()> heldReady;

 private:
  static QString text(QSizeF size) {
    return yarv::WindowSizeUtil::dimensionText(size.width()) + "x" + yarv::WindowSizeUtil::dimensionText(size.height());
  }
  // Taken by value so that the coroutine frame owns the text. The call is logged before the
  // lookup, so failed operations show up too.
  kit::Task<yarv::WindowError> record(QString call) {
    calls << call;
    // The first word is the key: "setSize 384.0x728.0" looks up "setSize".
    auto it = failures.find(call.section(' ', 0, 0));
    if (it != failures.end()) co_return it->second;
    co_return std::nullopt;
  }

  yarv::WindowFacility* previous_;
};

}  // namespace testsupport
