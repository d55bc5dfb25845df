// A manager switch through the manager-address screen between two test managers on
// loopback: from Enter in the address input to "/login" shown alone, 100 rounds
// alternating the managers; and the bare join (LoginService::initGrpcClient with the
// version check) of the same addresses. Prints the medians, the screen's share
// (difference of the medians) and the load average.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/shared/modules/config_manager/common_config_manager_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the test fixture outside a test runner: the using lines make its members public for the
// benchmarks, and main calls SetUp and TearDown itself.
class BenchWorld : public app::testing::SignInAppFixture {
 public:
  using SignInAppFixture::await;
  using SignInAppFixture::loginService;
  using SignInAppFixture::navigator;
  using SignInAppFixture::pumpUntil;
  using SignInAppFixture::SetUp;
  using SignInAppFixture::TearDown;
  using SignInAppFixture::yarvManager;
  // The test base class leaves this pure virtual; without an override the class could not be
  // instantiated.
  void TestBody() override {}

  std::unique_ptr<testmanager::TestManager> other;
  app::CommonConfigManagerWidget* screen = nullptr;
  int round = 0;

  // Must succeed before the benchmarks run, since next() reads the address of other. If the second
  // manager does not start, it returns false before the route is defined.
  bool prepare() {
    testmanager::Options options;
    options.sessionChecks = true;
    other = std::make_unique<testmanager::TestManager>(options);
    if (!other->start()) return false;
    // The factory leaves the new widget in screen, where openScreen picks it up after the push.
    navigator->define("/config_manager", [this](const QVariant&) {
      screen = new app::CommonConfigManagerWidget;
      return screen;
    });
    join();
    return true;
  }
  // The manager that is not the current one.
  QString next() {
    // Round 1 gives other, round 2 manager, and so on. Both benchmarks share the counter: after
    // 100 screen rounds the bare join starts at round 101, again with other.
    ++round;
    return QString::fromStdString(round % 2 == 1 ? other->address() : manager->address());
  }

  // "/login" with the screen over it, the other address typed in.
  QLineEdit* openScreen(const QString& address) {
    // Cleared first, so a push that builds no widget shows up as null below and not as the
    // previous round's pointer.
    screen = nullptr;
    auto login = navigator->replaceAll("/login");
    auto config = navigator->push("/config_manager");
    loop.drain();
    if (screen == nullptr) return nullptr;
    QLineEdit* input = screen->addressInput();
    input->setFocus();
    // Selecting everything and pressing Delete removes text already in the input, so the typed
    // address stands alone.
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Delete);
    QTest::keyClicks(input, address);
    settle(5);
    return input;
  }
  // Both conditions are needed: the route alone would also hold with further pages beneath
  // "/login".
  bool loginShownAlone() const { return navigator->currentRoute() == "/login" && navigator->pageCount() == 1; }
};

// Takes a copy, so sorting leaves the caller's samples in order. For an even count it picks the
// upper middle value, index 50 of 100, and for none it gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

QString loadAverage() {
  QFile file("/proc/loadavg");
  // Keeps the first three fields, the averages over 1, 5 and 15 minutes. Where the file cannot be
  // opened, the result is "?".
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

// Benchmark functions receive only the state, so main passes the fixture through this pointer
// before running them.
BenchWorld* world = nullptr;
std::vector<double> screenMs, bareMs;

void BM_ScreenSwitch(benchmark::State& state) {
  for (auto _ : state) {
    const QString address = world->next();
    QLineEdit* input = world->openScreen(address);
    if (input == nullptr) {
      state.SkipWithError("no screen");
      return;
    }
    // Starts after the screen is open and the address typed, so only the switch itself is
    // measured.
    const auto start = Clock::now();
    QTest::keyClick(input, Qt::Key_Return);
    world->pumpUntil([&] { return world->loginShownAlone(); }, std::chrono::milliseconds(0));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Checked again after the pump, and with the address too, so a round that ended on "/login"
    // without changing the manager is not taken as a sample.
    if (!world->loginShownAlone() || world->yarvManager->currentAddress.value() != address) {
      state.SkipWithError("not switched");
      return;
    }
    screenMs.push_back(ms);
    // Manual time is given in seconds, hence the division.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(screenMs);
}

void BM_BareJoin(benchmark::State& state) {
  for (auto _ : state) {
    // Converted before the clock starts, so the join alone is timed.
    const std::string address = world->next().toStdString();
    const auto start = Clock::now();
    auto joined = world->await(world->loginService->initGrpcClient(address, true));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (joined != orbelan::net::GrpcInitErrorType::success) {
      state.SkipWithError("join failed");
      return;
    }
    bareMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(bareMs);
}

BENCHMARK(BM_ScreenSwitch)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJoin)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform plug-in on construction. A value already
  // set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchWorld bench;
  world = &bench;
  bench.SetUp();
  if (!bench.prepare()) {
    std::fprintf(stderr, "the second test manager did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  const double screen = median(screenMs), bare = median(bareMs);
  // The share is a difference of two medians, not a median of paired rounds.
  std::printf("median screen %.2f ms, bare %.2f ms, screen share %.2f ms; load average %s\n", screen, bare,
              screen - bare, qPrintable(loadAverage()));
  bench.TearDown();
  bench.other.reset();
  benchmark::Shutdown();
  return 0;
}
