// Cancellation tokens: a source that cancels once, tokens that ask or get told.
// Used to give up waits (delays, joined work) when a logout or a newer request
// makes them pointless.
#pragma once

#include <functional>
#include <list>
#include <memory>

namespace kit {

namespace detail {
struct CancelState {
  bool cancelled = false;
  // Entries are shared so that a callback can drop its own registration while it runs.
  std::list<std::shared_ptr<std::function<void()>>> callbacks;
};
}  // namespace detail

// Undoes one onCancel registration when destroyed or reset.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  void reset();

 private:
  friend class CancelToken;
  std::weak_ptr<detail::CancelState> state_;
  std::weak_ptr<std::function<void()>> entry_;
};

// A token that never cancels when default-constructed.
class CancelToken {
 public:
  CancelToken() = default;

  bool isCancelled() const { return state_ && state_->cancelled; }
  bool canCancel() const { return state_ != nullptr; }

  // Runs `callback` once when the source cancels; at once when it already has.
  // The returned registration removes the callback when it goes away first.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
 public:
  CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

  CancelToken token() const { return CancelToken(state_); }
  bool isCancelled() const { return state_->cancelled; }
  // Cancels once; later calls do nothing. Callbacks run in registration order.
  void cancel();

 private:
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace kit
