// The window facility over a Qt top-level widget: frameless, the close request
// caught in its close event while closing is prevented, a system move for the
// drag, the taskbar entry through the platform layer, and destruction ending the
// process through the shell's exit function.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/yarv/window/window_facility.h"

namespace yarv {

class QtWindowFacility final : public QObject, public WindowFacility {
 public:
  explicit QtWindowFacility(QWidget* host, QObject* parent = nullptr);
  ~QtWindowFacility() override;

  kit::Task<WindowError> setPreventClose(bool prevent) override;
  kit::Task<WindowError> hide() override;
  kit::Task<WindowError> show() override;
  kit::Task<WindowError> focus() override;
  kit::Task<WindowError> restore() override;
  kit::Task<WindowError> minimize() override;
  kit::Task<bool> isMinimized() override;
  kit::Task<bool> isVisible() override;
  kit::Task<bool> isFullScreen() override;
  kit::Task<WindowError> setSkipTaskbar(bool skip) override;
  kit::Task<WindowError> destroy() override;
  kit::Task<WindowError> setSize(QSizeF size) override;
  kit::Task<QSizeF> size() override;
  kit::Task<WindowError> setMinimumSize(QSizeF size) override;
  kit::Task<WindowError> setMaximumSize(QSizeF size) override;
  kit::Task<WindowError> startDragging() override;
  kit::Task<WindowError> setAsFrameless() override;
  // Ready in the next turn of the loop: the start-up puts its first page in place
  // within the turn that applies the options.
  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) override;
  kit::Subscription onCloseRequested(std::function<void()> listener) override;

  bool preventsClose() const { return preventClose_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowError missing() const;

  QPointer<QWidget> host_;
  bool preventClose_ = false;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int nextListener_ = 0;
};

}  // namespace yarv
