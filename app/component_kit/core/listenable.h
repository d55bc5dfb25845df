#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tolm {

// An observable object's change listeners. Listeners are called in the order they
// were added; one removed while notifying is skipped from then on.
class ChangeNotifier {
 public:
  using ListenerId = int;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  ListenerId addListener(std::function<void()> listener) {
    listeners_.emplace_back(++lastId_, std::move(listener));
    return lastId_;
  }

  void removeListener(ListenerId id) {
    for (auto& entry : listeners_) {
      if (entry.first == id) entry.first = 0;
    }
    if (notifying_ == 0) compact();
  }

  int listenerCount() const {
    int count = 0;
    for (const auto& entry : listeners_) count += entry.first != 0 ? 1 : 0;
    return count;
  }

 protected:
  void notifyListeners() {
    ++notifying_;
    // Index loop: listeners may add listeners while we run.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (listeners_[i].first == 0) continue;
      auto listener = listeners_[i].second;  // a copy survives removal during the call
      listener();
    }
    if (--notifying_ == 0) compact();
  }

 private:
  void compact() {
    std::erase_if(listeners_, [](const auto& entry) { return entry.first == 0; });
  }

  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId lastId_ = 0;
  int notifying_ = 0;
};

// A value with change listeners; setting an equal value notifies nobody.
template <class T>
class ValueNotifier : public ChangeNotifier {
 public:
  explicit ValueNotifier(T value = T{}) : value_(std::move(value)) {}

  const T& value() const { return value_; }
  void setValue(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    notifyListeners();
  }

 private:
  T value_;
};

}  // namespace tolm
