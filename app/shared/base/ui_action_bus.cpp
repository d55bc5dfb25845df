/*
 * Stores the handlers and interceptors of one bus and delivers actions to them on the caller's
 * stack. Both live in a shared state object with one slot per action; subscriptions point to it
 * weakly, so they may outlive the bus. Every registration takes a fresh id, and a subscription
 * removes an entry only while that id is still in place. Delivery asks the interceptor first and
 * then calls a copied list of handlers, so callbacks may register, cancel or close while it runs.
 */
#include "app/shared/base/ui_action_bus.h"

#include <QVarLengthArray>

#include <algorithm>

namespace appbase {
namespace detail {

struct HandlerEntry {
  UiActionBus::OwnerKey owner;
  int id;
  std::shared_ptr<const UiActionBus::Handler> handler;
};

struct InterceptorEntry {
  int id;
  std::shared_ptr<const UiActionBus::Interceptor> interceptor;
};

struct UiActionBusState {
  std::array<std::vector<HandlerEntry>, kUiActionTypeCount> handlers;
  std::array<std::optional<InterceptorEntry>, kUiActionTypeCount> interceptors;
  // Incremented before use, so real ids start at 1 and 0 is left for an empty subscription.
  int lastId = 0;
};

struct UiActionSubscriptionState {
  std::weak_ptr<UiActionBusState> bus;
  UiActionType action;
  bool interceptor = false;
  UiActionBus::OwnerKey owner = nullptr;
  int id = 0;
  bool done = false;
};

}  // namespace detail

namespace {
std::size_t slot(UiActionType action) { return static_cast<std::size_t>(action); }
}  // namespace

void UiActionSubscription::cancel() {
  if (!state_ || state_->done) {
    return;
  }
  state_->done = true;
  auto bus = state_->bus.lock();
  if (!bus) {
    return;
  }
  if (state_->interceptor) {
    auto& entry = bus->interceptors[slot(state_->action)];
    if (entry && entry->id == state_->id) {
      entry.reset();
    }
    return;
  }
  auto& owners = bus->handlers[slot(state_->action)];
  auto it = std::find_if(owners.begin(), owners.end(),
                         [&](const detail::HandlerEntry& entry) { return entry.owner == state_->owner; });
  // The id tells whether the owner's entry is still this one. If on() gave id 1 and the owner then
  // replaced that handler under id 2, cancelling the first subscription leaves the second handler
  // in place.
  if (it != owners.end() && it->id == state_->id) {
    owners.erase(it);
  }
}

// Turns true through cancel() alone; a registration that was replaced or dropped by close() still
// reports false.
bool UiActionSubscription::isCancelled() const { return state_ && state_->done; }

int UiActionSubscription::id() const { return state_ ? state_->id : 0; }

UiActionBus::UiActionBus() : state_(std::make_shared<detail::UiActionBusState>()) {}

UiActionBus::~UiActionBus() = default;

UiActionSubscription UiActionBus::on(UiActionType action, Handler handler, OwnerKey owner) {
  const int id = ++state_->lastId;
  auto& owners = state_->handlers[slot(action)];
  auto shared = std::make_shared<const Handler>(std::move(handler));
  auto it = std::find_if(owners.begin(), owners.end(),
                         [&](const detail::HandlerEntry& entry) { return entry.owner == owner; });
  if (it != owners.end()) {
    it->id = id;
    it->handler = std::move(shared);
  } else {
    owners.push_back({owner, id, std::move(shared)});
  }
  auto subscription = std::make_shared<detail::UiActionSubscriptionState>();
  subscription->bus = state_;
  subscription->action = action;
  subscription->owner = owner;
  subscription->id = id;
  return UiActionSubscription(std::move(subscription));
}

UiActionSubscription UiActionBus::intercept(UiActionType action, Interceptor interceptor) {
  const int id = ++state_->lastId;
  state_->interceptors[slot(action)] =
      detail::InterceptorEntry{id, std::make_shared<const Interceptor>(std::move(interceptor))};
  auto subscription = std::make_shared<detail::UiActionSubscriptionState>();
  subscription->bus = state_;
  subscription->action = action;
  subscription->interceptor = true;
  subscription->id = id;
  return UiActionSubscription(std::move(subscription));
}

void UiActionBus::emitAction(UiActionType action, const QVariant& data1, const QVariant& data2,
                             const QVariant& data3) {
  // The state stays alive through the delivery even if the controller goes away in it.
  std::shared_ptr<detail::UiActionBusState> state = state_;
  if (const auto& entry = state->interceptors[slot(action)]) {
    // Held here so that an interceptor which removes or replaces itself isn't destroyed while it
    // runs.
    std::shared_ptr<const Interceptor> interceptor = entry->interceptor;
    if ((*interceptor)(data1, data2, data3)) {
      return;
    }
  }
  // Read after the interceptor returns, so handlers it added or removed count for this action.
  const auto& owners = state->handlers[slot(action)];
  if (owners.empty()) {
    return;
  }
  QVarLengthArray<std::shared_ptr<const Handler>, 16> snapshot;
  for (const auto& entry : owners) {
    snapshot.push_back(entry.handler);
  }
  // A handler cancelled by an earlier one in this loop still runs, since the snapshot holds it.
  for (const auto& handler : snapshot) {
    (*handler)(data1, data2, data3);
  }
}

void UiActionBus::removeInterceptor(UiActionType action) { state_->interceptors[slot(action)].reset(); }

void UiActionBus::close() {
  // lastId is left alone, so a subscription from before the close can't match an entry made
  // afterwards.
  for (auto& owners : state_->handlers) {
    owners.clear();
  }
  for (auto& interceptor : state_->interceptors) {
    interceptor.reset();
  }
}

int UiActionBus::handlerCount(UiActionType action) const {
  return static_cast<int>(state_->handlers[slot(action)].size());
}

bool UiActionBus::hasInterceptor(UiActionType action) const { return state_->interceptors[slot(action)].has_value(); }

}  // namespace appbase
