/*
 * Wraps a callable in an event with its own registered type and leaves Qt's event queue to deliver
 * it.
 */
#include "runner/host/post_task.h"

#include <QCoreApplication>

namespace runner {

QEvent::Type RunTaskEvent::type() {
  static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
  return registered;
}

void postTask(QObject* window, std::function<void()> task) {
  QCoreApplication::postEvent(window, new RunTaskEvent(std::move(task)));
}

}  // namespace runner
