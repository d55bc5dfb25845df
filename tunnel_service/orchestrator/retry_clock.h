#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tunnelsvc {

// The monotonic clock the session retry timer waits on; tests swap in a
// manual one so the backoff delays can be checked without sleeping.
class RetryClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~RetryClock() = default;
  virtual TimePoint now() = 0;
  // Waits on `signal` (with `lock` held) until it is notified or `deadline` is
  // reached; may return early.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
                         TimePoint deadline) = 0;
};

// std::chrono::steady_clock, waking at least every 200 ms so a cancelled
// retry is seen even if a wake-up was missed.
class SteadyRetryClock final : public RetryClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, TimePoint deadline) override {
    const TimePoint slice = now() + std::chrono::milliseconds(200);
    signal.wait_until(lock, deadline < slice ? deadline : slice);
  }
};

}  // namespace tunnelsvc
