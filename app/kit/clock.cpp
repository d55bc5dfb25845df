// Timer queue shared by every clock (see clock.h): timers fire in deadline order,
// ties in the order they were scheduled.
#include "app/kit/clock.h"

#include "app/kit/qt_clock.h"

namespace kit {

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
  if (!entry_) {
    return;
  }
  auto entry = std::move(entry_);
  entry_.reset();
  if (entry->clock != nullptr) {
    entry->clock->remove(*entry);
  }
  entry->callback = nullptr;
}

bool Timer::isActive() const { return entry_ && entry_->clock != nullptr; }

void Delay::await_suspend(std::coroutine_handle<> handle) {
  // The coroutine may finish (and destroy this awaiter) inside resume(), so each
  // path drops the other one's hook before resuming.
  if (token_.canCancel()) {
    registration_ = token_.onCancel([this, handle] {
      timer_.cancel();
      handle.resume();
    });
  }
  timer_ = clock_->after(duration_, [this, handle] {
    elapsed_ = true;
    registration_.reset();
    handle.resume();
  });
}

Clock::~Clock() {
  for (auto& [key, entry] : queue_) {
    entry->clock = nullptr;
  }
}

Timer Clock::after(Duration delay, std::function<void()> callback) {
  return schedule(now() + std::max(delay, Duration(0)), Duration(0), std::move(callback));
}

Timer Clock::every(Duration interval, std::function<void()> callback) {
  interval = std::max(interval, Duration(1));
  return schedule(now() + interval, interval, std::move(callback));
}

Timer Clock::schedule(MonoTime deadline, Duration interval, std::function<void()> callback) {
  auto entry = std::make_shared<detail::TimerEntry>();
  entry->interval = interval;
  entry->callback = std::move(callback);
  insert(entry, deadline);
  return Timer(entry);
}

void Clock::insert(const std::shared_ptr<detail::TimerEntry>& entry, MonoTime deadline) {
  entry->clock = this;
  entry->key = {deadline, ++sequence_};
  const bool first = queue_.empty() || entry->key < queue_.begin()->first;
  queue_.emplace(entry->key, entry);
  if (first) {
    scheduleChanged();
  }
}

void Clock::remove(detail::TimerEntry& entry) {
  const bool first = !queue_.empty() && queue_.begin()->first == entry.key;
  queue_.erase(entry.key);
  entry.clock = nullptr;
  if (first) {
    scheduleChanged();
  }
}

std::optional<MonoTime> Clock::nextDeadline() const {
  if (queue_.empty()) {
    return std::nullopt;
  }
  return queue_.begin()->first.first;
}

bool Clock::fireNext() {
  if (queue_.empty()) {
    return false;
  }
  auto node = queue_.extract(queue_.begin());
  std::shared_ptr<detail::TimerEntry> entry = std::move(node.mapped());
  entry->clock = nullptr;
  std::function<void()> callback;
  if (entry->interval > Duration(0)) {
    // A late periodic timer does not fire in a burst to catch up.
    callback = entry->callback;
    MonoTime next = node.key().first + entry->interval;
    if (next <= now()) {
      next = now() + entry->interval;
    }
    insert(entry, next);
  } else {
    callback = std::move(entry->callback);
  }
  scheduleChanged();
  if (callback) {
    callback();
  }
  return true;
}

namespace {
Clock* installedClock = nullptr;
}

Clock& processClock() {
  if (installedClock != nullptr) {
    return *installedClock;
  }
  // Never destroyed: timers may still be cancelled while the process ends.
  static QtClock* qtClock = new QtClock;
  return *qtClock;
}

void setProcessClock(Clock* clock) { installedClock = clock; }

}  // namespace kit
