// Coroutines that wait for "something changed, look again". Unlike awaiting a
// signal through qCoro(), which leaves a queued call aimed at the awaiter when
// the signal fires twice before delivery, a wake holds no pointer to the waiter.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <vector>

#include "app/kit/future.h"

namespace kit {

class WakeList {
 public:
  // Completes at the next wakeAll(). Keep it as a named value while awaiting.
  SharedFuture<void> next() {
    waiting_.emplace_back();
    return waiting_.back().future();
  }

  // Resumes every waiter on a later turn of the event loop, never inside the
  // caller: a waiter may close or destroy the owner of this list.
  void wakeAll() {
    if (waiting_.empty()) {
      return;
    }
    auto ready = std::move(waiting_);
    waiting_.clear();
    auto resume = [ready = std::move(ready)]() mutable {
      for (auto& waiter : ready) waiter.complete();
    };
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(app, std::move(resume), Qt::QueuedConnection);
    } else {
      resume();
    }
  }

 private:
  std::vector<Completer<void>> waiting_;
};

}  // namespace kit
