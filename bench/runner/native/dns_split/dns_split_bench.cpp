// runDNSSetCommand with 50 domains against a fake resolvectl that takes 20 ms per
// run, while a 10 ms timer ticks on the same loop: the total time and the timer's
// worst lateness (the loop must stay free while the runs go on).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include <qcoro/qcorotask.h>

#include "platform/command_runner/command_runner.h"
#include "runner/native/dns_split/dns_split_commands.h"
#include "tests/support/fake_net_layer.h"
#include "tests/support/fake_resolvectl/fake_resolvectl_env.h"
#include "tests/support/fake_unit_restarter.h"

namespace {

using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;

// Gets its figure from the gaps between ticks: work that holds up the event loop while the command
// runs delays the next tick, and the longest delay is kept.
void BM_DnsSetFiftyDomainsWhileATimerTicks(benchmark::State& state) {
  // QCoreApplication keeps references to argc and argv, so both must outlive this function; hence
  // static.
  static int argc = 1;
  static char name[] = "dns_split_bench";
  static char* argv[] = {name, nullptr};
  // BENCHMARK_MAIN creates no Qt application, yet timers and event loops need one. The check lets
  // either benchmark run alone or after the other, since a process may hold only one instance.
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);

  double worstLatenessMs = 0;
  double totalSeconds = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    testsupport::useFakeResolvectl({.state = dir.filePath("state.json").toStdString(), .delayMs = "20"});
    auto net = std::make_shared<testsupport::FakeNetLayer>();
    net->addLink(3, "eth0");
    net->setDefaultRouteLink(3);
    runner::dns::DnsSplitCommands commands(net, platform::makeProcessCommandRunner(), FAKE_RESOLVECTL_PROGRAM,
                                           dir.filePath("rules").toStdString(),
                                           std::make_shared<testsupport::FakeUnitRestarter>());
    ValueList entries;
    for (int i = 0; i < 50; ++i)
      entries.push_back(Value(ValueMap{{"domain", "d" + std::to_string(i) + ".example"}, {"nameServer", "10.0.0.53"}}));

    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // A tick 13 ms after the previous one is 3 ms late. An early tick gives a negative value,
      // which the maximum, starting at 0, ignores.
      double lateness = double(sinceTick.nsecsElapsed()) / 1e6 - 10.0;
      worstLatenessMs = std::max(worstLatenessMs, lateness);
      // Measures the next gap from this tick, so one delay is not counted again in later ones.
      sinceTick.restart();
    });
    QElapsedTimer total;
    total.start();
    // Must run before the first tick, which reads this clock. The ticker also starts before the
    // command, so that work done before its first suspension counts as lateness too.
    sinceTick.start();
    ticker.start();
    auto task = commands.runDnsSetCommand(Value(ValueMap{{"configurations", Value(std::move(entries))}}));
    // Spins an event loop until the task finishes; that is what lets the ticker fire meanwhile.
    runner::dns::Answer answer = QCoro::waitFor(task);
    ticker.stop();
    totalSeconds = double(total.nsecsElapsed()) / 1e9;
    if (!std::holds_alternative<std::vector<std::string>>(answer)) state.SkipWithError("the command failed");
  }
  state.counters["total_s"] = totalSeconds;
  state.counters["worst_timer_lateness_ms"] = worstLatenessMs;
}
// Wall time, because waiting for child processes uses hardly any processor time here.
BENCHMARK(BM_DnsSetFiftyDomainsWhileATimerTicks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same timer on an idle loop for 3 s: what the machine's load alone costs.
void BM_TimerLatenessOnAnIdleLoop(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "dns_split_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  double worstLatenessMs = 0;
  for (auto _ : state) {
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      // Same formula as in the DNS benchmark, so the two lateness figures can be compared
      // directly.
      worstLatenessMs = std::max(worstLatenessMs, double(sinceTick.nsecsElapsed()) / 1e6 - 10.0);
      sinceTick.restart();
    });
    QEventLoop loop;
    // Ends the loop after 3 s, about 300 ticks at 10 ms.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start();
    loop.exec();
  }
  state.counters["worst_timer_lateness_ms"] = worstLatenessMs;
}
BENCHMARK(BM_TimerLatenessOnAnIdleLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
