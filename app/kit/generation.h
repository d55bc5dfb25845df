// Generation counters: work captures a ticket when it starts; advancing the
// counter (a logout, a new join, a user's disconnect) makes every older ticket
// stale, and guard() drops the results of stale work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/kit/future.h"

namespace kit {

class Generation {
 public:
  class Ticket {
   public:
    bool isCurrent() const { return *counter_ == value_; }
    bool isStale() const { return !isCurrent(); }
    std::uint64_t value() const { return value_; }

   private:
    friend class Generation;
    Ticket(std::shared_ptr<const std::uint64_t> counter, std::uint64_t value)
        : counter_(std::move(counter)), value_(value) {}
    std::shared_ptr<const std::uint64_t> counter_;
    std::uint64_t value_;
  };

  Generation() : counter_(std::make_shared<std::uint64_t>(0)) {}

  std::uint64_t current() const { return *counter_; }
  std::uint64_t advance() { return ++*counter_; }
  Ticket capture() const { return Ticket(counter_, *counter_); }

  // Awaits `task` under a ticket taken now; nothing when the generation moved on.
  template <typename T>
  Task<std::optional<T>> guard(Task<T> task) const {
    return guarded(capture(), std::move(task));
  }
  // The void form answers whether the result still counts.
  Task<bool> guard(Task<void> task) const { return guardedVoid(capture(), std::move(task)); }

 private:
  template <typename T>
  static Task<std::optional<T>> guarded(Ticket ticket, Task<T> task) {
    T value = co_await task;
    if (ticket.isStale()) {
      co_return std::nullopt;
    }
    co_return std::optional<T>(std::move(value));
  }
  static Task<bool> guardedVoid(Ticket ticket, Task<void> task) {
    co_await task;
    co_return ticket.isCurrent();
  }

  std::shared_ptr<std::uint64_t> counter_;
};

}  // namespace kit
