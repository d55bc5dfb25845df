// The per-controller bus of UI actions: synchronous, re-entrant delivery to one
// handler per owner and action, in the owners' first-registration order, from a
// snapshot taken when the action is emitted; one interceptor per action sees the
// action first and may consume it. Nothing is queued: an action nobody handles is
// lost. Exceptions thrown by handlers are not caught.
#pragma once

#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shared/base/ui_action.h"

namespace appbase {

namespace detail {
struct UiActionBusState;
struct UiActionSubscriptionState;
}  // namespace detail

// Undoes one registration; copies share it, and only the first cancel counts.
class UiActionSubscription {
 public:
  UiActionSubscription() = default;
  void cancel();
  bool isCancelled() const;
  int id() const;

 private:
  friend class UiActionBus;
  explicit UiActionSubscription(std::shared_ptr<detail::UiActionSubscriptionState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::UiActionSubscriptionState> state_;
};

class UiActionBus {
 public:
  using Handler = std::function<void(const QVariant& data1, const QVariant& data2, const QVariant& data3)>;
  // True consumes the action: no handler runs.
  using Interceptor = std::function<bool(const QVariant& data1, const QVariant& data2, const QVariant& data3)>;
  // Any object's address; views use a fresh object of their own.
  using OwnerKey = const void*;

  UiActionBus();
  ~UiActionBus();
  UiActionBus(const UiActionBus&) = delete;
  UiActionBus& operator=(const UiActionBus&) = delete;

  // Replaces the owner's earlier handler for the action (keeping the owner's place).
  UiActionSubscription on(UiActionType action, Handler handler, OwnerKey owner);
  // Replaces any earlier interceptor of the action.
  UiActionSubscription intercept(UiActionType action, Interceptor interceptor);
  // Delivers now; returns when every handler has run. (The name `emit` is a Qt keyword.)
  void emitAction(UiActionType action, const QVariant& data1 = {}, const QVariant& data2 = {},
                  const QVariant& data3 = {});
  // Removes whatever interceptor the action has, whoever installed it.
  void removeInterceptor(UiActionType action);
  // Drops every handler and interceptor; ids keep counting.
  void close();

  int handlerCount(UiActionType action) const;
  bool hasInterceptor(UiActionType action) const;

 private:
  std::shared_ptr<detail::UiActionBusState> state_;
};

}  // namespace appbase
