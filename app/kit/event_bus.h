// A bus of typed events: listeners subscribe by event type, fire() hands the
// event to the listeners registered at that moment, and delivery happens in a
// later turn of the loop (never inside the sender's stack). An event fired while
// nobody listens is dropped; a listener cancelled before delivery gets nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "app/kit/loop.h"
#include "app/kit/subscription.h"

namespace kit {

class EventBus {
 public:
  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Listens to events of exactly type E.
  template <typename E>
  Subscription on(std::function<void(const E&)> listener) {
    auto& list = lists_[std::type_index(typeid(E))];
    if (!list) {
      list = std::make_shared<detail::ListenerList<Erased>>();
    }
    return list->add([listener = std::move(listener)](const Erased& event) {
      listener(*static_cast<const E*>(event.get()));
    });
  }

  template <typename E>
  void fire(E event) {
    auto it = lists_.find(std::type_index(typeid(E)));
    if (it == lists_.end() || it->second->empty()) {
      return;
    }
    Erased erased = std::make_shared<const E>(std::move(event));
    post([snapshot = it->second->snapshot(), erased] {
      for (const auto& entry : snapshot) {
        if (*entry) {
          auto listener = *entry;
          listener(erased);
        }
      }
    });
  }

 private:
  using Erased = std::shared_ptr<const void>;
  std::map<std::type_index, std::shared_ptr<detail::ListenerList<Erased>>> lists_;
};

}  // namespace kit
