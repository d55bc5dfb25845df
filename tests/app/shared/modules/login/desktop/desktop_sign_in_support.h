// Real events until a condition holds: the loopback server, the scripted browser
// and the code exchange answer from their own threads.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "tests/support/kit/virtual_loop.h"

namespace app::testing {

inline bool pumpUntil(testsupport::VirtualLoop& loop, const std::function<bool()>& done, int wallMs = 10000) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < wallMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    loop.drain();
  }
  return done();
}

template <typename T>
kit::Task<void> keepInto(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

}  // namespace app::testing
