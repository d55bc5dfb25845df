// Later-turn posting (see loop.h).
#include "app/kit/loop.h"

#include <QCoreApplication>

namespace kit {

void post(std::function<void()> work, QObject* context) {
  QObject* target = context != nullptr ? context : QCoreApplication::instance();
  if (target == nullptr) {
    return;
  }
  QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

}  // namespace kit
