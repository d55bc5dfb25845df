// Runs a coroutine on the real Qt loop (real clock) until it ends or a limit passes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <optional>

#include "app/kit/future.h"

namespace testsupport {

namespace detail {
template <typename T>
kit::Task<void> captureInto(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await task;
  *out = std::move(value);
}
}  // namespace detail

template <typename T>
std::optional<T> runOnLoop(kit::Task<T> task, int limitMs = 10000) {
  auto result = std::make_shared<std::optional<T>>();
  auto runner = detail::captureInto<T>(std::move(task), result);
  QElapsedTimer timer;
  timer.start();
  while (!*result && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return *result;
}

}  // namespace testsupport
