// Later-turn posting (see loop.h).
#include "app/kit/loop.h"

#include <QCoreApplication>

namespace kit {

void post(std::function<void()> work, QObject* context) {
  QObject* target = context != nullptr ? context : QCoreApplication::instance();
  if (target == nullptr) {
    return;
  }
  // Qt shares the queued call between the loop and the posting thread, and whichever
  // lets go last destroys it: a poster still returning from invokeMethod could end
  // what the work holds (a gRPC channel, say) on its own thread. The work is let go
  // on the loop once it ran.
  QMetaObject::invokeMethod(
      target,
      [work = std::move(work)]() mutable {
        std::function<void()> run = std::move(work);
        run();
      },
      Qt::QueuedConnection);
}

}  // namespace kit
