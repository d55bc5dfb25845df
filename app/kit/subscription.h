// Handle of one listener registration (observables, the event bus). Destroying
// or cancelling it removes the listener; detach() keeps the listener for as long
// as its source lives.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace kit {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Only the first call has an effect.
  void cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) {
      cancel();
    }
  }
  bool isActive() const { return static_cast<bool>(cancel_); }
  void detach() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

namespace detail {

// Listeners called in registration order from a snapshot: a listener added
// during a notification waits for the next one; one removed is not called.
template <typename... Args>
class ListenerList {
 public:
  using Listener = std::function<void(const Args&...)>;

  Subscription add(Listener listener) {
    auto entry = std::make_shared<Listener>(std::move(listener));
    entries_->push_back(entry);
    return Subscription([weakList = std::weak_ptr<Entries>(entries_), weakEntry = std::weak_ptr<Listener>(entry)] {
      auto entry = weakEntry.lock();
      if (!entry) {
        return;
      }
      *entry = nullptr;
      if (auto list = weakList.lock()) {
        list->remove(entry);
      }
    });
  }

  std::vector<std::shared_ptr<Listener>> snapshot() const { return {entries_->begin(), entries_->end()}; }

  void notify(const Args&... args) const {
    for (const auto& entry : snapshot()) {
      if (*entry) {
        // A copy, so a listener may cancel its own subscription while it runs.
        Listener listener = *entry;
        listener(args...);
      }
    }
  }

  bool empty() const { return entries_->empty(); }

 private:
  using Entries = std::list<std::shared_ptr<Listener>>;
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace detail

}  // namespace kit
