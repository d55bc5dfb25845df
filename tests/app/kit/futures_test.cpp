// Futures of the state kit on virtual time: single flight, the FIFO lock,
// time-outs and cancellation, generations that drop stale results.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/kit/async_mutex.h"
#include "app/kit/generation.h"
#include "app/kit/loop.h"
#include "app/kit/single_flight.h"
#include "app/kit/timeout.h"
#include "tests/support/kit/virtual_loop.h"

using namespace std::chrono_literals;

namespace {

// The counter goes up before the first suspension, so it counts runs started, including those
// whose value is later dropped.
kit::Task<int> slowValue(kit::Duration wait, int value, int* runs) {
  ++*runs;
  auto pause = kit::processClock().delay(wait);
  co_await pause;
  co_return value;
}

// The co_await makes this a coroutine, so the exception is kept in the task and rethrown to
// whoever awaits it, not thrown at the call.
kit::Task<int> slowFailure(kit::Duration wait, int* runs) {
  ++*runs;
  auto pause = kit::processClock().delay(wait);
  co_await pause;
  throw std::runtime_error("reconnect failed");
}

// Turns either outcome into text, so a failing caller can be compared like a successful one and
// does not stop collect at its first entry. The body is taken by value to live in the coroutine's
// frame across suspensions; the flight is a reference and must outlive the task.
kit::Task<std::string> joinAndRecord(kit::SingleFlight<int>& flight, std::function<kit::Task<int>()> body) {
  try {
    auto joined = flight.run(body);
    int value = co_await joined;
    co_return std::to_string(value);
  } catch (const std::exception& error) {
    co_return std::string("error: ") + error.what();
  }
}

// The tasks are already under way when they arrive here, so awaiting them in turn fixes the order
// of the results without running the work one after another.
kit::Task<std::vector<std::string>> collect(std::vector<kit::Task<std::string>> tasks) {
  std::vector<std::string> out;
  for (auto& task : tasks) {
    std::string value = co_await task;
    out.push_back(std::move(value));
  }
  co_return out;
}

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsResult) {
  testsupport::VirtualLoop loop;
  kit::SingleFlight<int> flight;
  int runs = 0;
  std::vector<kit::Task<std::string>> callers;
  callers.push_back(joinAndRecord(flight, [&] { return slowValue(2s, 7, &runs); }));
  // The first run is now halfway through its 2 s. The next two callers join it, so their own
  // bodies, which would give 8 and 9, are not called and the count stays at 1.
  loop.advance(1s);
  EXPECT_TRUE(flight.isRunning());
  callers.push_back(joinAndRecord(flight, [&] { return slowValue(2s, 8, &runs); }));
  callers.push_back(joinAndRecord(flight, [&] { return slowValue(2s, 9, &runs); }));
  auto results = loop.run(collect(std::move(callers)));
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<std::string>{"7", "7", "7"}));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(flight.isRunning());

  // After it ended, the next caller starts a fresh run.
  auto next = loop.run(joinAndRecord(flight, [&] { return slowValue(1s, 11, &runs); }));
  EXPECT_EQ(next, std::optional<std::string>("11"));
  EXPECT_EQ(runs, 2);
}

TEST(SingleFlight, AFailureReachesEveryJoinedCallerAndTheNextCallRunsAgain) {
  testsupport::VirtualLoop loop;
  kit::SingleFlight<int> flight;
  int runs = 0;
  std::vector<kit::Task<std::string>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(joinAndRecord(flight, [&] { return slowFailure(5s, &runs); }));
  }
  auto results = loop.run(collect(std::move(callers)));
  ASSERT_TRUE(results);
  // The single run throws once, at 5 s, and each of the three joined callers receives that same
  // error.
  EXPECT_EQ(*results, std::vector<std::string>(3, "error: reconnect failed"));
  EXPECT_EQ(runs, 1);

  auto retry = loop.run(joinAndRecord(flight, [&] { return slowValue(1s, 3, &runs); }));
  EXPECT_EQ(retry, std::optional<std::string>("3"));
  EXPECT_EQ(runs, 2);
}

TEST(SingleFlight, ForgetLetsTheNextCallerStartAFreshRun) {
  testsupport::VirtualLoop loop;
  kit::SingleFlight<int> flight;
  int runs = 0;
  auto first = joinAndRecord(flight, [&] { return slowValue(10s, 1, &runs); });
  // Forgetting only detaches the running work from the flight; it does not stop it. The first
  // caller still gets 1 from its own run, while the second starts another and gets 2.
  flight.forget();
  auto second = joinAndRecord(flight, [&] { return slowValue(1s, 2, &runs); });
  EXPECT_EQ(loop.run(std::move(second)), std::optional<std::string>("2"));
  EXPECT_EQ(loop.run(std::move(first)), std::optional<std::string>("1"));
  EXPECT_EQ(runs, 2);
}

// The lock is held across the pause, from the resumed co_await until release, so a second task
// cannot log its start between this one's start and end. The name is a copy because the coroutine
// outlives the call; the lock and log must outlive the task.
kit::Task<void> logout(kit::AsyncMutex& lock, std::vector<std::string>& log, std::string name, kit::Duration work) {
  auto turn = lock.acquire();
  co_await turn;
  log.push_back(name + " start");
  auto pause = kit::processClock().delay(work);
  co_await pause;
  log.push_back(name + " end");
  lock.release();
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderAndRunOneAfterAnother) {
  testsupport::VirtualLoop loop;
  kit::AsyncMutex lock;
  std::vector<std::string> log;
  auto a = logout(lock, log, "a", 20s);
  auto b = logout(lock, log, "b", 1s);
  auto c = logout(lock, log, "c", 5s);
  auto d = logout(lock, log, "d", 0s);
  EXPECT_TRUE(lock.isLocked());
  // Task a got the free lock as soon as it was called, which leaves b, c and d queued.
  EXPECT_EQ(lock.waiting(), 3u);
  // The work adds up to 20 + 1 + 5 + 0 = 26 s, so 30 s is enough for all four. Task d needs no
  // time of its own but still waits for its turn.
  loop.advance(30s);
  EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end", "d start",
                                           "d end"}));
  EXPECT_FALSE(lock.isLocked());
}

// The guard lives in the coroutine's frame, so the lock is given back when the body ends, with no
// explicit release.
kit::Task<int> guarded(kit::AsyncMutex& lock, std::vector<int>& order, int id) {
  auto held = lock.lock();
  kit::AsyncMutex::Guard guard = co_await held;
  order.push_back(id);
  auto pause = kit::processClock().delay(1s);
  co_await pause;
  co_return id;
}

TEST(AsyncMutex, GuardReleasesWhenItGoesAway) {
  testsupport::VirtualLoop loop;
  kit::AsyncMutex lock;
  std::vector<int> order;
  auto one = guarded(lock, order, 1);
  auto two = guarded(lock, order, 2);
  // Awaiting the second task is enough: it cannot get the lock before the first has finished and
  // dropped its guard.
  EXPECT_EQ(loop.run(std::move(two)), std::optional<int>(2));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(lock.isLocked());
}

TEST(WithTimeout, GivesUpAtTheLimitOnVirtualTimeAndDropsTheLateValue) {
  testsupport::VirtualLoop loop;
  int runs = 0;
  const auto start = loop.now();
  auto late = loop.run(kit::withTimeout(slowValue(30s, 1, &runs), 20s));
  ASSERT_TRUE(late);
  // Two optionals are nested: the outer one from loop.run tells that the task ended, the inner one
  // from withTimeout that no value came in time.
  EXPECT_FALSE(late->has_value());
  EXPECT_EQ(loop.now() - start, 20s);

  auto inTime = loop.run(kit::withTimeout(slowValue(5s, 2, &runs), 20s));
  ASSERT_TRUE(inTime);
  EXPECT_EQ(*inTime, std::optional<int>(2));
  // The clock stands at 25 s (20 s for the time-out, 5 s for the second run), so the abandoned 30
  // s run is still pending and ends within this step.
  loop.advance(60s);  // the abandoned run ends quietly

  // A failure that comes first is the caller's failure.
  EXPECT_THROW(loop.run(kit::withTimeout(slowFailure(1s, &runs), 20s)), std::runtime_error);
}

kit::Task<void> pauseFor(kit::Duration wait) {
  auto pause = kit::processClock().delay(wait);
  co_await pause;
}

TEST(WithTimeout, VoidTasksAnswerWhetherTheyFinishedAndTokensCutTheWaitShort) {
  testsupport::VirtualLoop loop;
  EXPECT_EQ(loop.run(kit::withTimeout(pauseFor(1s), 2s)), std::optional<bool>(true));
  // The outer optional again belongs to loop.run; the bool inside is false because the 2 s limit
  // came before the 3 s pause ended.
  EXPECT_EQ(loop.run(kit::withTimeout(pauseFor(3s), 2s)), std::optional<bool>(false));

  kit::CancelSource source;
  auto cancel = loop.clock().after(4s, [&] { source.cancel(); });
  const auto start = loop.now();
  EXPECT_EQ(loop.run(kit::withCancel(pauseFor(10s), source.token())), std::optional<bool>(false));
  EXPECT_EQ(loop.now() - start, 4s);
  // Already cancelled: no wait at all.
  int runs = 0;
  auto none = loop.run(kit::withTimeout(slowValue(1s, 5, &runs), 10s, source.token()));
  ASSERT_TRUE(none);
  // The work would need only 1 s of its 10 s limit, so the empty result comes from the cancelled
  // token and not from the time-out.
  EXPECT_FALSE(none->has_value());
  loop.advance(10s);  // the abandoned waits end quietly
}

TEST(Generation, ResultsOfStaleWorkAreDropped) {
  testsupport::VirtualLoop loop;
  kit::Generation generation;
  int runs = 0;
  auto ticket = generation.capture();
  // The guard binds the work to the generation current at this call, not to the one current when
  // the work ends.
  auto old = generation.guard(slowValue(5s, 1, &runs));
  loop.advance(1s);
  // Moving on does not stop the old work: it still runs to its end, but its value 1 is replaced by
  // an empty optional.
  EXPECT_EQ(generation.advance(), 1u);
  EXPECT_TRUE(ticket.isStale());
  auto fresh = generation.guard(slowValue(5s, 2, &runs));
  auto oldResult = loop.run(std::move(old));
  ASSERT_TRUE(oldResult);
  EXPECT_FALSE(oldResult->has_value());
  // The value is wrapped twice, by the guard and by loop.run, and 2 converts through both layers.
  EXPECT_EQ(loop.run(std::move(fresh)), std::optional<std::optional<int>>(2));
  EXPECT_TRUE(generation.capture().isCurrent());

  auto voidOld = generation.guard(pauseFor(1s));
  generation.advance();
  // A guarded void task has no value to drop, so it answers false when its generation is stale.
  EXPECT_EQ(loop.run(std::move(voidOld)), std::optional<bool>(false));
}

TEST(Completer, EveryWaiterGetsTheValueAndLaterCompletionsAreIgnored) {
  testsupport::VirtualLoop loop;
  kit::Completer<std::string> completer;
  // The lambda captures nothing and takes the future by value, which keeps the future in the
  // coroutine's frame while it is suspended.
  auto wait = [](kit::SharedFuture<std::string> future) -> kit::Task<std::string> {
    std::string value = co_await future;
    co_return value;
  };
  auto a = wait(completer.future());
  auto b = wait(completer.future());
  EXPECT_TRUE(completer.complete("done"));
  // The first completion wins: the second call reports false and both waiters still read "done".
  EXPECT_FALSE(completer.complete("again"));
  EXPECT_EQ(loop.run(std::move(a)), std::optional<std::string>("done"));
  EXPECT_EQ(loop.run(std::move(b)), std::optional<std::string>("done"));
}

}  // namespace

namespace {

// The body runs up to the co_await within the call itself, so "before" is logged ahead of the
// caller's next line, while "after" needs the loop to turn.
kit::Task<void> afterATurn(std::vector<std::string>& log) {
  log.push_back("before");
  auto turn = kit::nextTurn();
  co_await turn;
  log.push_back("after");
}

TEST(NextTurn, ResumesOnlyInALaterTurnOfTheLoop) {
  testsupport::VirtualLoop loop;
  std::vector<std::string> log;
  auto task = afterATurn(log);
  log.push_back("caller goes on");
  EXPECT_EQ(log, (std::vector<std::string>{"before", "caller goes on"}));
  loop.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"before", "caller goes on", "after"}));
}

}  // namespace
