/*
 * These tests pin down how UiActionBus orders, replaces, intercepts and cancels handlers, and
 * check the helper functions that build and read action values. Most bus behaviour sits in a
 * table: each row gets its own bus and log, its function registers callbacks that append to the
 * log and emits, and the finished log is compared with the expected one. The order of log entries
 * is therefore the order of delivery. Cases that need ids, counts, exceptions or a dying bus are
 * written out as separate tests after the table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shared/base/ui_action.h"
#include "app/shared/base/ui_action_bus.h"

namespace appbase {
namespace {

using Log = std::vector<std::string>;
constexpr auto kAction = UiActionType::commonShowToast;

// The log is captured by reference and must outlive every emit that can reach the handler, while
// the name is copied. A valid first argument is appended after a colon, so "B" emitted with
// "inner" logs "B:inner"; without an argument it logs just "B".
UiActionBus::Handler record(Log& log, std::string name) {
  return [&log, name](const QVariant& a, const QVariant&, const QVariant&) {
    log.push_back(name + (a.isValid() ? ":" + a.toString().toStdString() : ""));
  };
}

// Each case arranges a bus, emits once (or as the case says) and checks the log.
struct BusCase {
  const char* name;
  std::function<void(UiActionBus&, Log&)> run;
  Log expected;
};

// Only the addresses of these two are passed to the bus, as owner keys. They must stay separate
// objects so that the keys differ.
const char kOwnerA = 'a';
const char kOwnerB = 'b';

std::vector<BusCase> cases() {
  return {
      {"re-registration keeps the owner's first place and runs the newer handler",
       [](UiActionBus& bus, Log& log) {
         bus.on(kAction, record(log, "A1"), &kOwnerA);
         bus.on(kAction, record(log, "B"), &kOwnerB);
         // Same action and same owner as A1, so this replaces that entry in its slot. Had it been
         // appended instead, the log would read B, A2.
         bus.on(kAction, record(log, "A2"), &kOwnerA);
         bus.emitAction(kAction);
       },
       {"A2", "B"}},
      {"cancelling a replaced subscription leaves the newer handler",
       [](UiActionBus& bus, Log& log) {
         auto first = bus.on(kAction, record(log, "A1"), &kOwnerA);
         bus.on(kAction, record(log, "A2"), &kOwnerA);
         // The handle belongs to the replaced A1 registration. Cancelling by owner and action
         // alone would also remove A2 and leave the log empty.
         first.cancel();
         bus.emitAction(kAction);
       },
       {"A2"}},
      {"an interceptor returning false lets handlers run",
       [](UiActionBus& bus, Log& log) {
         bus.intercept(kAction, [&log](auto&, auto&, auto&) {
           log.push_back("I");
           return false;
         });
         bus.on(kAction, record(log, "A"), &kOwnerA);
         bus.emitAction(kAction);
       },
       {"I", "A"}},
      {"an interceptor returning true consumes the action",
       [](UiActionBus& bus, Log& log) {
         // Returning true stops the action before any handler, so "A" is missing from the log
         // although its handler is registered.
         bus.intercept(kAction, [&log](auto&, auto&, auto&) {
           log.push_back("I");
           return true;
         });
         bus.on(kAction, record(log, "A"), &kOwnerA);
         bus.emitAction(kAction);
       },
       {"I"}},
      {"a second interceptor replaces the first; cancelling the first changes nothing",
       [](UiActionBus& bus, Log& log) {
         auto first = bus.intercept(kAction, [&log](auto&, auto&, auto&) {
           log.push_back("I1");
           return true;
         });
         bus.intercept(kAction, [&log](auto&, auto&, auto&) {
           log.push_back("I2");
           return false;
         });
         // I1 returns true and I2 returns false, so the log tells which one is in force: if I1
         // were still active, "A" would be missing, and if this cancel removed I2, the log would
         // hold only "A".
         first.cancel();
         bus.on(kAction, record(log, "A"), &kOwnerA);
         bus.emitAction(kAction);
       },
       {"I2", "A"}},
      {"a handler registered during delivery runs from the next emit on",
       [](UiActionBus& bus, Log& log) {
         bus.on(kAction,
                [&](auto&, auto&, auto&) {
                  log.push_back("A");
                  // The second emit runs this line again under the same owner, which replaces the
                  // entry instead of adding one, so "late" still appears once.
                  bus.on(kAction, record(log, "late"), &kOwnerB);
                },
                &kOwnerA);
         bus.emitAction(kAction);
         // The bar marks the boundary between the two emits, so the expected log shows which
         // delivery each entry belongs to.
         log.push_back("|");
         bus.emitAction(kAction);
       },
       {"A", "|", "A", "late"}},
      {"a handler cancelled during delivery still runs in that delivery, not the next",
       [](UiActionBus& bus, Log& log) {
         // The first handler needs a handle that does not exist until the second is registered, so
         // both share this holder, which is filled afterwards. A has to be registered first, so
         // that B is still waiting when it is cancelled.
         auto second = std::make_shared<UiActionSubscription>();
         bus.on(kAction,
                [&log, second](auto&, auto&, auto&) {
                  log.push_back("A");
                  second->cancel();
                },
                &kOwnerA);
         *second = bus.on(kAction, record(log, "B"), &kOwnerB);
         bus.emitAction(kAction);
         log.push_back("|");
         bus.emitAction(kAction);
       },
       {"A", "B", "|", "A"}},
      {"a handler that cancels its own subscription is not called again",
       [](UiActionBus& bus, Log& log) {
         // The handler refers to its own subscription, which on() returns only after taking the
         // handler. The shared holder bridges that gap and must be filled before the first emit.
         auto self = std::make_shared<UiActionSubscription>();
         *self = bus.on(kAction,
                        [&log, self](auto&, auto&, auto&) {
                          log.push_back("A");
                          self->cancel();
                        },
                        &kOwnerA);
         bus.emitAction(kAction);
         bus.emitAction(kAction);
       },
       {"A"}},
      {"re-entrant emits are delivered before the outer delivery continues",
       [](UiActionBus& bus, Log& log) {
         bus.on(kAction,
                [&](const QVariant& a, auto&, auto&) {
                  log.push_back("A:" + a.toString().toStdString());
                  // The check for "outer" ends the recursion, since the nested emit carries
                  // "inner". That emit runs through A and B completely before the outer delivery
                  // reaches B, which gives A:outer, A:inner, B:inner, B:outer.
                  if (a.toString() == "outer") bus.emitAction(kAction, "inner");
                },
                &kOwnerA);
         bus.on(kAction, record(log, "B"), &kOwnerB);
         bus.emitAction(kAction, "outer");
       },
       {"A:outer", "A:inner", "B:inner", "B:outer"}},
      {"an action with no handler is lost",
       [](UiActionBus& bus, Log& log) {
         // Nothing is queued for later: a handler registered after the emit does not receive
         // "early".
         bus.emitAction(kAction, "early");
         bus.on(kAction, record(log, "A"), &kOwnerA);
       },
       {}},
      {"after close nobody is reached",
       [](UiActionBus& bus, Log& log) {
         auto sub = bus.on(kAction, record(log, "A"), &kOwnerA);
         bus.intercept(kAction, [&log](auto&, auto&, auto&) {
           log.push_back("I");
           return false;
         });
         // Closing drops the interceptor as well as the handler, otherwise "I" would be logged.
         // Handles obtained earlier may still be cancelled afterwards, even twice.
         bus.close();
         bus.emitAction(kAction);
         sub.cancel();  // harmless
         sub.cancel();
       },
       {}},
      {"other actions are not delivered",
       [](UiActionBus& bus, Log& log) {
         bus.on(UiActionType::commonNavigate, record(log, "N"), &kOwnerA);
         bus.emitAction(kAction);
       },
       {}},
  };
}

TEST(UiActionBus, SemanticsTable) {
  for (const BusCase& c : cases()) {
    // A new bus and log for each row keep registrations from leaking into the next one. The row's
    // name is printed on a mismatch, because all rows share this one assertion.
    UiActionBus bus;
    Log log;
    c.run(bus, log);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

// Handlers and interceptors draw ids from one counter that starts at 1. Closing empties the bus
// but does not restart the counter, so the next registration gets 3 and cannot be confused with an
// older handle.
TEST(UiActionBus, IdsCountAcrossHandlersInterceptorsAndClose) {
  UiActionBus bus;
  auto first = bus.on(kAction, [](auto&, auto&, auto&) {}, &kOwnerA);
  auto second = bus.intercept(kAction, [](auto&, auto&, auto&) { return false; });
  EXPECT_EQ(first.id(), 1);
  EXPECT_EQ(second.id(), 2);
  bus.close();
  EXPECT_EQ(bus.handlerCount(kAction), 0);
  EXPECT_FALSE(bus.hasInterceptor(kAction));
  EXPECT_EQ(bus.on(kAction, [](auto&, auto&, auto&) {}, &kOwnerA).id(), 3);
}

TEST(UiActionBus, CancellingTheLastHandlerEmptiesTheAction) {
  UiActionBus bus;
  auto sub = bus.on(kAction, [](auto&, auto&, auto&) {}, &kOwnerA);
  EXPECT_EQ(bus.handlerCount(kAction), 1);
  sub.cancel();
  EXPECT_EQ(bus.handlerCount(kAction), 0);
  EXPECT_TRUE(sub.isCancelled());
}

TEST(UiActionBus, HandlerExceptionEndsDeliveryAndReachesTheEmitter) {
  UiActionBus bus;
  Log log;
  // The throwing handler is registered first, so an empty log proves that B was skipped and not
  // merely that it ran earlier.
  bus.on(kAction, [](auto&, auto&, auto&) { throw std::runtime_error("boom"); }, &kOwnerA);
  bus.on(kAction, record(log, "B"), &kOwnerB);
  EXPECT_THROW(bus.emitAction(kAction), std::runtime_error);
  EXPECT_TRUE(log.empty());
}

// The first handler destroys the bus while emitAction is still on the stack, yet B must run.
// Delivery therefore has to hold its handlers independently of the bus object and may not touch
// the bus after a handler returns.
TEST(UiActionBus, BusDestroyedDuringDeliveryFinishesTheDelivery) {
  auto bus = std::make_unique<UiActionBus>();
  Log log;
  bus->on(kAction,
          [&](auto&, auto&, auto&) {
            log.push_back("A");
            bus.reset();
          },
          &kOwnerA);
  bus->on(kAction, record(log, "B"), &kOwnerB);
  bus->emitAction(kAction);
  EXPECT_EQ(log, (Log{"A", "B"}));
}

// Names are matched exactly, including case, and anything else gives nullopt instead of a default
// kind or level.
TEST(UiActionTypes, DialogKindAndLevelFromValues) {
  EXPECT_EQ(commonShowDialogTypeFrom(QString("deleteAccount")), CommonShowDialogType::deleteAccount);
  EXPECT_EQ(commonShowDialogTypeFrom(QString("warning")), CommonShowDialogType::warning);
  EXPECT_EQ(commonShowDialogTypeFrom(QString("DeleteAccount")), std::nullopt);
  EXPECT_EQ(commonShowDialogTypeFrom(QString("")), std::nullopt);
  EXPECT_EQ(commonShowDialogTypeFrom(QVariant()), std::nullopt);
  // This variant is valid but holds a null pointer, unlike the default-constructed one above, so
  // it exercises a different input.
  EXPECT_EQ(commonShowDialogTypeFrom(QVariant::fromValue(nullptr)), std::nullopt);
  EXPECT_EQ(commonDialogLevelFrom(QString("error")), CommonDialogLevel::error);
  EXPECT_EQ(commonDialogLevelFrom(QString("Error")), std::nullopt);
  EXPECT_EQ(toString(UiActionType::feedbackRequestExit), "feedbackRequestExit");
}

TEST(UiActionTypes, PayloadHelpers) {
  const QVariantMap unbind = CommonShowDialogPayload::confirmUnbind("msg");
  EXPECT_EQ(unbind.value("dialog"), "confirmUnbind");
  EXPECT_EQ(unbind.value("title"), "unbind");
  EXPECT_EQ(unbind.value("message"), "msg");
  EXPECT_EQ(unbind.value("barrierDismissible"), false);
  const QVariantMap warning = CommonShowDialogPayload::warning("disableMfaErrorInfo");
  EXPECT_EQ(warning.value("title"), "disableMfaError");
  EXPECT_EQ(warning.value("level"), "error");
  EXPECT_EQ(warning.value("semanticIdentifier"), "account.warning.dialog");
  EXPECT_EQ(warning.value("messageSemanticIdentifier"), "account.warning.dialog.message");
  // A missing key would also read back as a null variant, so contains() is needed to show that the
  // key is present with a null value.
  EXPECT_TRUE(warning.contains("showCancel"));
  EXPECT_TRUE(warning.value("showCancel").isNull());
  EXPECT_TRUE(warning.value("confirmText").isNull());
}

// A callback survives the trip through a QVariant and can be called from there. Variants holding a
// bool or nothing give a result that tests false, so callers must check before dereferencing.
TEST(UiActionTypes, CallbackSlotCarriesOnlyCallbacks) {
  int calls = 0;
  auto value = callbackValue([&] { ++calls; });
  auto callback = callbackOf(value);
  ASSERT_TRUE(callback);
  (*callback)();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(callbackOf(QVariant(true)));
  EXPECT_FALSE(callbackOf(QVariant()));
}

}  // namespace
}  // namespace appbase
