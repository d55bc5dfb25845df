// For tests that mix real gRPC answers with virtual time. Waiting for an answer
// and moving virtual time are kept apart: waitReal lets real events in while
// virtual time stands still, so no watchdog or back-off can fire because an
// answer was slow; the test then moves virtual time itself (loop.advance).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include "app/kit/future.h"
#include "tests/support/kit/virtual_loop.h"

namespace testsupport {

// Real events only until `done`, at most `limitMs` of real time (a guard, never a
// condition a test relies on).
inline bool waitReal(VirtualLoop& loop, const std::function<bool()>& done, int limitMs = 20000) {
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    loop.drain();
    // A timed processEvents never blocks; rest instead of spinning.
    if (!done()) QThread::usleep(500);
  }
  loop.drain();
  return done();
}

// Lets in what is already under way, for checks that nothing more happens.
inline void settleReal(VirtualLoop& loop, int ms = 100) {
  waitReal(loop, [] { return false; }, ms);
}

// Runs virtual time from timer to timer (at most `virtualLimit`) until `done`,
// moving it only once real events have been quiet for a while. Use it only where
// the next timer is the one the test waits for; for a real answer, use waitReal.
inline void pumpUntil(VirtualLoop& loop, const std::function<bool()>& done,
                      kit::Duration virtualLimit = std::chrono::hours(1)) {
  const kit::MonoTime end = loop.now() + virtualLimit;
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 20000) {
    QElapsedTimer quiet;
    quiet.start();
    while (!done() && quiet.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    loop.drain();
    if (done()) break;
    auto next = loop.clock().nextDeadline();
    if (next && *next <= end) loop.advance(*next - loop.now());
  }
  loop.drain();
}

// Sets `*done` when `task` finished (or failed).
inline kit::Task<void> markDone(kit::Task<void> task, bool* done) {
  try {
    co_await task;
  } catch (...) {
  }
  *done = true;
}

// Runs `task` to its end with the pump; false when it did not end.
inline bool pumpTask(VirtualLoop& loop, kit::Task<void> task) {
  bool done = false;
  auto runner = markDone(std::move(task), &done);
  pumpUntil(loop, [&] { return done; });
  return done;
}

// Runs `task` to its end on real events alone; false when it did not end.
inline bool waitTask(VirtualLoop& loop, kit::Task<void> task) {
  bool done = false;
  auto runner = markDone(std::move(task), &done);
  return waitReal(loop, [&] { return done; });
}

}  // namespace testsupport
