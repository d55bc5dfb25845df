// Observables and their workers, the event bus's later-turn delivery, and the
// locator's registrations and controller lifecycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/event_bus.h"
#include "app/kit/locator.h"
#include "app/kit/observable.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;

namespace {

// Starting from 0, set(0) is silent, set(3) records 3, the repeated set(3) is silent, refresh
// records 3 again and update turns 3 into 4. The set(9) comes after the cancel, so the count stays
// at three.
TEST(Observable, SetNotifiesOnChangeOnlyAndRefreshAlways) {
  kit::Observable<int> count(0);
  std::vector<int> seen;
  auto sub = count.listen([&](const int& value) { seen.push_back(value); });
  count.set(0);
  count.set(3);
  count.set(3);
  count.refresh();
  count.update([](int& value) { value += 1; });
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 4}));
  sub.cancel();
  count.set(9);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Observable, ListenersAddedOrCancelledDuringANotificationWaitForTheNextOne) {
  kit::Observable<std::string> name;
  std::vector<std::string> log;
  // Both handles are declared before the first listener because its lambda captures them by
  // reference and uses them while a notification is running.
  kit::Subscription late;
  kit::Subscription second;
  auto first = name.listen([&](const std::string& value) {
    log.push_back("first " + value);
    // The second listener is registered but has not been called yet when this cancels it, so even
    // the round for "a" passes it by and no "second" entry is ever logged.
    second.cancel();
    // A default-constructed Subscription is inactive, so the round for "a" adds the late listener.
    // In the round for "b" it is active, and the guard stops it from being registered again.
    if (!late.isActive()) {
      late = name.listen([&](const std::string& v) { log.push_back("late " + v); });
    }
  });
  second = name.listen([&](const std::string& value) { log.push_back("second " + value); });
  name.set("a");
  name.set("b");
  EXPECT_EQ(log, (std::vector<std::string>{"first a", "first b", "late b"}));
}

// Unlike Observable::set, assign does not compare: giving the list the same three items twice
// records size 3 twice. The failed removeAt(7) adds no entry, so the five sizes come from five
// real operations.
TEST(ObservableList, EveryChangeNotifiesAndOutOfRangeRemovalDoesNothing) {
  kit::ObservableList<int> list;
  std::vector<std::size_t> sizes;
  auto sub = kit::ever(list, [&](const std::vector<int>& items) { sizes.push_back(items.size()); });
  list.append(1);
  list.assign({1, 2, 3});
  list.assign({1, 2, 3});
  EXPECT_FALSE(list.removeAt(7));
  EXPECT_TRUE(list.removeAt(0));
  list.clear();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 3, 3, 2, 0}));
}

// The three notifications are the two sets and the successful remove. Removing the absent "b"
// returns false without notifying, and get on an absent key gives an empty optional.
TEST(ObservableMap, SetRemoveAndGet) {
  kit::ObservableMap<std::string, int> map;
  int notified = 0;
  auto sub = map.listen([&](const std::map<std::string, int>&) { ++notified; });
  map.set("a", 1);
  map.set("a", 2);
  EXPECT_EQ(map.get("a"), std::optional<int>(2));
  EXPECT_FALSE(map.remove("b"));
  EXPECT_TRUE(map.remove("a"));
  EXPECT_FALSE(map.get("a"));
  EXPECT_EQ(notified, 3);
}

// Each new value restarts the 500ms wait. The sets fall at 0, 300 and 600ms, so neither of the
// first two waits runs out, and the single call comes at 600 + 500 = 1100ms with "orb".
TEST(Debounce, CallsOnceWithTheLatestValueAfterAQuietPeriod) {
  testsupport::VirtualLoop loop;
  kit::Observable<std::string> query;
  std::vector<std::pair<std::string, kit::Duration>> calls;
  const auto start = loop.now();
  auto worker = kit::debounce(query, 500ms, [&](const std::string& value) {
    calls.emplace_back(value, loop.now() - start);
  });
  query.set("o");
  loop.advance(300ms);
  query.set("or");
  loop.advance(300ms);
  query.set("orb");
  // This stops at 1099ms, one short of the deadline, so the next 1ms step pins down the exact
  // moment of the call.
  loop.advance(499ms);
  EXPECT_TRUE(calls.empty());
  loop.advance(1ms);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, kit::Duration>>{{"orb", 1100ms}}));

  // Cancelling drops a pending call.
  query.set("x");
  worker.cancel();
  // One second is twice the debounce period, long enough for a call that was still pending to show
  // up.
  loop.advance(1s);
  EXPECT_EQ(calls.size(), 1u);
}

struct Healthy {};
struct Unhealthy {
  int port = 0;
};

TEST(EventBus, DeliversInALaterTurnToListenersOfThatTypeOnly) {
  testsupport::VirtualLoop loop;
  kit::EventBus bus;
  bool healthySeen = false;
  std::vector<int> unhealthyPorts;
  // Fired before anyone listens: dropped, also for a later listener.
  bus.fire(Healthy{});
  auto healthy = bus.on<Healthy>([&](const Healthy&) { healthySeen = true; });
  auto unhealthy = bus.on<Unhealthy>([&](const Unhealthy& event) { unhealthyPorts.push_back(event.port); });
  // The Healthy listener exists by the time the loop drains, yet hears nothing: who receives an
  // event depends on who was listening when it was fired, not on who is listening at delivery.
  loop.drain();
  EXPECT_FALSE(healthySeen);

  bus.fire(Unhealthy{443});
  bus.fire(Unhealthy{51820});
  EXPECT_TRUE(unhealthyPorts.empty());  // nothing in the sender's step
  EXPECT_FALSE(healthySeen);
  loop.drain();
  EXPECT_EQ(unhealthyPorts, (std::vector<int>{443, 51820}));
  EXPECT_FALSE(healthySeen);

  // A listener cancelled between fire and delivery gets nothing.
  bus.fire(Healthy{});
  healthy.cancel();
  loop.drain();
  EXPECT_FALSE(healthySeen);
}

// Writes each lifecycle hook to a log it holds by reference, so the vector must outlive the last
// hook call. The name prefix keeps the entries of two controllers apart in one log.
class RecordingController : public kit::Controller {
 public:
  explicit RecordingController(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}

 protected:
  void onInit() override { log_.push_back(name_ + " init"); }
  void onReady() override { log_.push_back(name_ + " ready"); }
  void onClose() override { log_.push_back(name_ + " close"); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

struct Service {
  int value = 0;
};

TEST(Locator, ControllerLifecycleRunsInitInPutReadyNextTurnCloseOnRemove) {
  testsupport::VirtualLoop loop;
  kit::Locator locator;
  std::vector<std::string> log;
  auto a = locator.put(std::make_shared<RecordingController>(log, "a"), "tag_1");
  log.push_back("after put");
  // The shared pointer kept in a also keeps the controller alive after its removal, which is what
  // allows the isClosed check at the end.
  EXPECT_EQ(locator.find<RecordingController>("tag_1"), a);
  loop.drain();
  EXPECT_TRUE(locator.remove<RecordingController>("tag_1"));
  EXPECT_FALSE(locator.isRegistered<RecordingController>("tag_1"));
  EXPECT_FALSE(locator.remove<RecordingController>("tag_1"));

  // Removed before the next turn: ready never runs.
  locator.put(std::make_shared<RecordingController>(log, "b"), "tag_2");
  locator.remove<RecordingController>("tag_2");
  loop.drain();

  EXPECT_EQ(log, (std::vector<std::string>{"a init", "after put", "a ready", "a close", "b init", "b close"}));
  EXPECT_TRUE(a->isClosed());
}

// The key is the type together with the tag: the lazy untagged Service and the one under "other"
// are found and removed independently. A lazy entry counts as registered before its factory has
// run, and the factory runs once, at the first find.
TEST(Locator, TagsLazyAndPermanentRegistrations) {
  testsupport::VirtualLoop loop;
  kit::Locator locator;
  int built = 0;
  locator.lazyPut<Service>([&] {
    ++built;
    return std::make_shared<Service>(Service{42});
  });
  EXPECT_TRUE(locator.isRegistered<Service>());
  EXPECT_EQ(built, 0);
  auto first = locator.find<Service>();
  auto again = locator.find<Service>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->value, 42);
  EXPECT_EQ(built, 1);

  EXPECT_EQ(locator.find<Service>("other"), nullptr);
  auto tagged = locator.put(std::make_shared<Service>(Service{7}), "other", /*permanent=*/true);
  EXPECT_EQ(locator.find<Service>("other")->value, 7);
  // A second put under a taken key keeps the registered instance.
  EXPECT_EQ(locator.put(std::make_shared<Service>(Service{8}), "other"), tagged);
  // A permanent entry refuses a plain remove and stays registered, which is why the forced remove
  // after it still finds something to take out.
  EXPECT_FALSE(locator.remove<Service>("other"));
  EXPECT_TRUE(locator.remove<Service>("other", /*force=*/true));
  EXPECT_TRUE(locator.remove<Service>());
  EXPECT_FALSE(locator.isRegistered<Service>());
}

// Registering lazily queues no lifecycle work, so the first drain leaves the log empty. The first
// find builds the controller and runs init before returning, and ready waits for the next drain.
TEST(Locator, LazyControllerInitialisesAtFirstFind) {
  testsupport::VirtualLoop loop;
  kit::Locator locator;
  std::vector<std::string> log;
  locator.lazyPut<RecordingController>([&] { return std::make_shared<RecordingController>(log, "lazy"); });
  loop.drain();
  EXPECT_TRUE(log.empty());
  auto controller = locator.find<RecordingController>();
  EXPECT_EQ(log, (std::vector<std::string>{"lazy init"}));
  loop.drain();
  // The log is declared after the locator and therefore destroyed before it. Clearing here makes
  // the close hook write while the vector still exists.
  locator.clear();
  EXPECT_EQ(log, (std::vector<std::string>{"lazy init", "lazy ready", "lazy close"}));
}

}  // namespace
