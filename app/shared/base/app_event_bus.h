// The application-wide bus of typed events between parts of the client that do
// not know each other. Delivery is in a later turn of the loop, to the listeners
// present when the event was fired; an event fired while nobody listens is dropped.
#pragma once

#include <functional>

#include "app/kit/event_bus.h"
#include "app/kit/subscription.h"

namespace appbase {

// After a successful manager switch, before returning to the login page.
struct LoginInitConfigRequestedEvent {};
// The configuration-manager screen closed without a switch.
struct ConfigManagerExitedEvent {};
// The port-health reporter turned unhealthy (once per unhealthy period).
struct ConnectionUnhealthyEvent {};
// The probe recovered while the unhealthy state was shown or still reported.
struct ConnectionHealthyEvent {};

class AppEventBus {
 public:
  static AppEventBus& instance();

  template <typename E>
  kit::Subscription on(std::function<void(const E&)> listener) {
    return bus_.on<E>(std::move(listener));
  }
  template <typename E>
  void fire(E event) {
    bus_.fire<E>(std::move(event));
  }

 private:
  kit::EventBus bus_;
};

}  // namespace appbase
