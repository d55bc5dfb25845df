// Runs blocking work (file writes on a busy disk can take hundreds of milliseconds)
// on a thread of its own; co_await the future to resume on the caller's loop.
#pragma once

#include <QFuture>
#include <QPromise>
#include <memory>
#include <thread>
#include <utility>

#include <qcoro/qcorofuture.h>

namespace runner {

template <typename Work>
auto offLoop(Work work) -> QFuture<decltype(work())> {
  using Result = decltype(work());
  auto promise = std::make_shared<QPromise<Result>>();
  QFuture<Result> future = promise->future();
  promise->start();
  std::thread([promise, work = std::move(work)]() mutable {
    promise->addResult(work());
    promise->finish();
  }).detach();
  return future;
}

}  // namespace runner
