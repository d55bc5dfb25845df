// The program's one window: it holds the navigator's stack and says, once, when it
// has painted its first frame.
#pragma once

#include <QWidget>

#include <functional>

class QStackedWidget;

namespace runner {

class HostWindow final : public QWidget {
 public:
  HostWindow();

  QStackedWidget* stack() const { return stack_; }
  // Runs once, in the turn after the window's first paint.
  void onFirstFrame(std::function<void()> callback) { firstFrame_ = std::move(callback); }

 protected:
  // The first paint of anything inside the window counts.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStackedWidget* stack_;
  std::function<void()> firstFrame_;
  bool painted_ = false;
};

}  // namespace runner
