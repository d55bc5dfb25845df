/*
 * Covers the application-wide event bus reached through AppEventBus::instance(). Firing only
 * queues an event; it reaches the listeners registered for its type once the virtual loop is
 * drained. The tests share that one bus but use different event types for firing in each.
 */
#include <gtest/gtest.h>

#include "app/shared/base/app_event_bus.h"
#include "tests/support/kit/virtual_loop.h"

namespace appbase {
namespace {

TEST(AppEventBus, DeliversInALaterTurnToListenersOfThatTypeOnly) {
  testsupport::VirtualLoop loop;
  int healthy = 0;
  int unhealthy = 0;
  auto a = AppEventBus::instance().on<ConnectionHealthyEvent>([&](const auto&) { ++healthy; });
  auto b = AppEventBus::instance().on<ConnectionUnhealthyEvent>([&](const auto&) { ++unhealthy; });
  AppEventBus::instance().fire(ConnectionUnhealthyEvent{});
  EXPECT_EQ(unhealthy, 0) << "the sender's own step sees the old value";
  loop.drain();
  EXPECT_EQ(unhealthy, 1);
  EXPECT_EQ(healthy, 0);
}

TEST(AppEventBus, EventFiredBeforeAnyoneListensIsDropped) {
  testsupport::VirtualLoop loop;
  AppEventBus::instance().fire(LoginInitConfigRequestedEvent{});
  int heard = 0;
  auto sub = AppEventBus::instance().on<LoginInitConfigRequestedEvent>([&](const auto&) { ++heard; });
  loop.drain();
  EXPECT_EQ(heard, 0);
}

// The cancel falls between fire and drain, so an event already queued for this listener must still
// be withheld at delivery.
TEST(AppEventBus, CancelledListenerHearsNothing) {
  testsupport::VirtualLoop loop;
  int heard = 0;
  auto sub = AppEventBus::instance().on<ConfigManagerExitedEvent>([&](const auto&) { ++heard; });
  AppEventBus::instance().fire(ConfigManagerExitedEvent{});
  sub.cancel();
  loop.drain();
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace appbase
