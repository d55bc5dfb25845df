// Virtual-time loop driver (see virtual_loop.h).
#include "tests/support/kit/virtual_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

namespace testsupport {

VirtualLoop::VirtualLoop() { kit::setProcessClock(&clock_); }

// Draining comes first, while the virtual clock is still installed, so handlers of leftover events
// do not run against another clock.
VirtualLoop::~VirtualLoop() {
  drain();
  kit::setProcessClock(nullptr);
}

void VirtualLoop::drain() {
  auto* dispatcher = QCoreApplication::eventDispatcher();
  // Bounded, so a component that reposts forever fails the test instead of hanging it.
  for (int round = 0; round < 100000; ++round) {
    // Deferred deletes are asked for by type, since a plain sendPostedEvents can leave them queued
    // until control returns to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool processed = dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
    if (!processed) {
      // What is sent here may queue more, so the dispatcher must find nothing a second time before
      // the loop counts as idle.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (dispatcher == nullptr || !dispatcher->processEvents(QEventLoop::AllEvents)) {
        return;
      }
    }
  }
  ADD_FAILURE() << "the event loop never became idle";
}

bool VirtualLoop::step(kit::MonoTime deadline) {
  if (!clock_.fireNextDue(deadline)) {
    return false;
  }
  drain();
  return true;
}

void VirtualLoop::advance(kit::Duration step) {
  const kit::MonoTime target = now() + step;
  drain();
  // Each pass looks for the next timer afresh, so one armed by a handler still fires if due by the
  // target. Advancing 10 s with timers at 3 s and 7 s fires both, then moves the last 3 s.
  while (this->step(target)) {
  }
  clock_.advanceTo(target);
  drain();
}

QCoro::Task<void> VirtualLoop::captureVoid(QCoro::Task<void> task, std::shared_ptr<Outcome<bool>> outcome) {
  try {
    co_await task;
    outcome->value = true;
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

bool VirtualLoop::run(QCoro::Task<void> task, kit::Duration limit) {
  auto outcome = std::make_shared<Outcome<bool>>();
  const kit::MonoTime deadline = now() + limit;
  auto runner = captureVoid(std::move(task), outcome);
  // A task that needs no timer ends here, before any virtual time passes.
  drain();
  while (!outcome->done && step(deadline)) {
  }
  if (!outcome->done) {
    ADD_FAILURE() << "coroutine still waiting after the time limit of the virtual loop";
    return false;
  }
  if (outcome->error) {
    std::rethrow_exception(outcome->error);
  }
  return true;
}

}  // namespace testsupport
