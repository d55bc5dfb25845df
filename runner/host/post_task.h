// Runs a callable on the host window's thread, from any thread. A task whose window
// is gone before it is handled is freed without running.
#pragma once

#include <QEvent>

#include <functional>

class QObject;

namespace runner {

class RunTaskEvent final : public QEvent {
 public:
  explicit RunTaskEvent(std::function<void()> task) : QEvent(type()), task_(std::move(task)) {}
  static QEvent::Type type();
  void run() const {
    if (task_) task_();
  }

 private:
  std::function<void()> task_;
};

// `window`: the host window (it runs the task when it handles the event).
void postTask(QObject* window, std::function<void()> task);

}  // namespace runner
