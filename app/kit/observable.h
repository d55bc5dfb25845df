// Observable values for screens and models: a value with change notification,
// refresh() that notifies although nothing changed (for in-place edits), list
// and map forms, and the workers ever() and debounce() (debounce on the clock).
// Listeners run synchronously, in registration order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/kit/clock.h"
#include "app/kit/subscription.h"

namespace kit {

template <typename T>
class Observable {
 public:
  using value_type = T;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& value() const { return value_; }
  // Stores `value` and notifies when it differs from the current one.
  void set(T value) {
    if (value == value_) {
      return;
    }
    value_ = std::move(value);
    refresh();
  }
  // Changes the value in place, then notifies.
  template <typename Edit>
  void update(Edit&& edit) {
    std::forward<Edit>(edit)(value_);
    refresh();
  }
  // Notifies every listener with the current value, changed or not.
  void refresh() { listeners_.notify(value_); }

  Subscription listen(std::function<void(const T&)> listener) { return listeners_.add(std::move(listener)); }

 private:
  T value_{};
  detail::ListenerList<T> listeners_;
};

// A list whose every change notifies (also an assignment of equal contents).
template <typename T>
class ObservableList {
 public:
  using value_type = std::vector<T>;

  ObservableList() = default;
  ObservableList(const ObservableList&) = delete;
  ObservableList& operator=(const ObservableList&) = delete;

  const std::vector<T>& value() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& at(std::size_t index) const { return items_.at(index); }

  void assign(std::vector<T> items) {
    items_ = std::move(items);
    refresh();
  }
  void append(T item) {
    items_.push_back(std::move(item));
    refresh();
  }
  // Out of range: nothing changes and nobody is told.
  bool removeAt(std::size_t index) {
    if (index >= items_.size()) {
      return false;
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    refresh();
    return true;
  }
  void clear() {
    items_.clear();
    refresh();
  }
  template <typename Edit>
  void update(Edit&& edit) {
    std::forward<Edit>(edit)(items_);
    refresh();
  }
  void refresh() { listeners_.notify(items_); }

  Subscription listen(std::function<void(const std::vector<T>&)> listener) {
    return listeners_.add(std::move(listener));
  }

 private:
  std::vector<T> items_;
  detail::ListenerList<std::vector<T>> listeners_;
};

// A map whose every change notifies.
template <typename K, typename V>
class ObservableMap {
 public:
  using value_type = std::map<K, V>;

  ObservableMap() = default;
  ObservableMap(const ObservableMap&) = delete;
  ObservableMap& operator=(const ObservableMap&) = delete;

  const std::map<K, V>& value() const { return entries_; }
  bool contains(const K& key) const { return entries_.contains(key); }
  std::optional<V> get(const K& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? std::nullopt : std::optional<V>(it->second);
  }

  void set(K key, V value) {
    entries_.insert_or_assign(std::move(key), std::move(value));
    refresh();
  }
  bool remove(const K& key) {
    if (entries_.erase(key) == 0) {
      return false;
    }
    refresh();
    return true;
  }
  void assign(std::map<K, V> entries) {
    entries_ = std::move(entries);
    refresh();
  }
  void clear() {
    entries_.clear();
    refresh();
  }
  void refresh() { listeners_.notify(entries_); }

  Subscription listen(std::function<void(const std::map<K, V>&)> listener) {
    return listeners_.add(std::move(listener));
  }

 private:
  std::map<K, V> entries_;
  detail::ListenerList<std::map<K, V>> listeners_;
};

// Calls `work` with the value after every notification.
template <typename Source, typename Work>
Subscription ever(Source& source, Work work) {
  return source.listen(std::move(work));
}

// Calls `work` with the latest value once `wait` has passed without a further
// notification. Cancelling the subscription also drops a pending call.
template <typename Source, typename Work>
Subscription debounce(Source& source, Duration wait, Work work, Clock& clock = processClock()) {
  using Value = typename Source::value_type;
  struct State {
    std::optional<Value> latest;
    Timer timer;
  };
  auto state = std::make_shared<State>();
  auto inner = std::make_shared<Subscription>(source.listen([state, wait, work, &clock](const Value& value) {
    state->latest = value;
    state->timer = clock.after(wait, [weak = std::weak_ptr<State>(state), work] {
      if (auto s = weak.lock(); s && s->latest) {
        Value latest = std::move(*s->latest);
        s->latest.reset();
        work(latest);
      }
    });
  }));
  return Subscription([state, inner] {
    inner->cancel();
    state->timer.cancel();
  });
}

}  // namespace kit
