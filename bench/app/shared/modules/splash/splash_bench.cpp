// Automatic sign-in through the splash against the test manager on loopback: from
// "/splash" shown with a stored pair to "/home" shown, each round joining the manager
// anew (the channel is shut first) and loading the user, 200 rounds; and the same
// join and user check made bare. Prints the medians, the splash's share (difference
// of the medians) and the load average.
#include <QApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/splash/common_splash_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = manager::v25::client;

// Measures how long it takes to get from a closed channel to a signed-in user, once through the
// splash page and once by calling the login and user services directly. Both benchmarks drop the
// channel before reading their own steady clock, so only the join and what follows count, and hand
// the result over as manual time. They reach the one fixture through a global pointer, so main
// must set it up and prepare it before the benchmarks run. Their samples stay in two global
// vectors, which main reads for the summary.
class BenchWorld : public app::testing::SignInAppFixture {
 public:
  using SignInAppFixture::SetUp;
  using SignInAppFixture::TearDown;
  using SignInAppFixture::await;
  using SignInAppFixture::client;
  using SignInAppFixture::loginService;
  using SignInAppFixture::navigator;
  using SignInAppFixture::pumpUntil;
  using SignInAppFixture::userService;
  // An empty body makes the class concrete, so main can create it without a test runner.
  void TestBody() override {}

  void prepare() {
    pb::User::Info info;
    info.set_accountid("acct-ada");
    manager->on("UserGet").reply(testmanager::Reply::answer(info));
    const auto pair = manager->sessions().issue("acct-ada");
    app::UserLoginStorage::setAccessToken(QString::fromStdString(pair.accessToken));
    app::UserLoginStorage::setRefreshToken(QString::fromStdString(pair.refreshToken));
    navigator->define("/splash", [](const QVariant&) { return new app::CommonSplashWidget; });
  }
  void dropChannel() {
    client->cancelReconnect("next round");
    await(client->shutdown());
  }
  std::string address() const { return manager->address(); }
};

// Sorts its own copy, so the recorded order is kept. An even count yields the upper middle value:
// 200 samples give index 100, the 101st smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Keeps the first three fields: "0.50 0.40 0.30 1/200 99" becomes "0.50 0.40 0.30".
QString loadAverage() {
  QFile file("/proc/loadavg");
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

BenchWorld* world = nullptr;
std::vector<double> splashMs, bareMs;

void BM_SplashAutoSignIn(benchmark::State& state) {
  for (auto _ : state) {
    world->dropChannel();
    // The previous round ended on "/home", so the page is changed before the clock starts.
    auto home = world->navigator->replaceAll("/config_manager");
    world->pumpUntil([] { return true; }, std::chrono::milliseconds(0));
    const auto start = Clock::now();
    auto shown = world->navigator->replaceAll("/splash");
    world->pumpUntil([&] { return world->navigator->currentRoute() == "/home"; }, std::chrono::milliseconds(0));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The wait's own result is not used; the route decides whether the round counts.
    if (world->navigator->currentRoute() != "/home") {
      state.SkipWithError("not at home");
      return;
    }
    splashMs.push_back(ms);
    // Manual time is in seconds: 250 ms is passed as 0.25.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(splashMs);
}

void BM_BareJoinAndUser(benchmark::State& state) {
  for (auto _ : state) {
    world->dropChannel();
    const auto start = Clock::now();
    world->await(world->loginService->initGrpcClient(world->address(), false));
    auto loaded = world->await(world->userService->getUserInfo());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // An empty outcome and a false value inside it both end the run without a sample.
    if (!loaded || !*loaded) {
      state.SkipWithError("user not loaded");
      return;
    }
    bareMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(bareMs);
}

BENCHMARK(BM_SplashAutoSignIn)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJoinAndUser)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plug-in when constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchWorld bench;
  world = &bench;
  bench.SetUp();
  bench.prepare();
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark left out by a filter has no samples, so its median here is 0.
  const double splash = median(splashMs), bare = median(bareMs);
  std::printf("median splash %.2f ms, bare %.2f ms, splash share %.2f ms; load average %s\n", splash, bare,
              splash - bare, qPrintable(loadAverage()));
  bench.TearDown();
  benchmark::Shutdown();
  return 0;
}
