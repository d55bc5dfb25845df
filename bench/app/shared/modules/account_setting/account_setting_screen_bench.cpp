// One UserGet answer that changes every field the account security screen shows, to
// the painted screen: each round asks for the user, the test manager on loopback
// answers with the other of two accounts that differ in every shown field, the
// model's notices are coalesced into one rebuild and the window is painted. Timed:
// from the answer in the model to the painted window, beside the same request with
// no screen. Prints the medians, the section builds per answer and the load average.
#include <QApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/shared/modules/account_setting/common_account_setting_widget.h"
#include "tests/app/shared/modules/account_setting/account_setting_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = manager::v25::client;

class BenchWorld : public accountsetting::AccountSettingFixture {
 public:
  using AccountSettingFixture::SetUp;
  using AccountSettingFixture::TearDown;
  void TestBody() override {}

  pb::User::Info variant(bool second) {
    pb::User::Info info = accountsetting::baseInfo();
    info.set_username(second ? "grace-hopper" : "ada");
    info.set_haspassword(!second);
    info.mutable_phone()->set_countrycode(second ? "1" : "86");
    info.mutable_phone()->set_number(second ? "2025550123" : "13800138000");
    info.set_email(second ? "grace@example.org" : "ada@example.org");
    info.set_totp(second);
    info.mutable_apple()->set_bound(second);
    info.mutable_google()->set_bound(!second);
    info.set_mfaenabled(second);
    info.set_allowupdatemfa(!second);
    info.set_allowzerolog(true);
    info.set_zerologenabled(second);
    info.set_allowdelete(!second);
    return info;
  }

  // From the request to the answer's first model notice, and from there to the painted window.
  bool round(bool second, double* requestMs, double* screenMs) {
    manager->on("UserGet").reply(testmanager::Reply::answer(variant(second)));
    // The first model notice marks the answer's arrival in the model.
    std::optional<Clock::time_point> firstNotice;
    auto mark = [&](const auto&) {
      if (!firstNotice) firstNotice = Clock::now();
    };
    std::vector<kit::Subscription> marks;
    marks.push_back(userModel->userName.listen(mark));
    marks.push_back(userModel->hasPassword.listen(mark));
    marks.push_back(userModel->mfaMethods.listen(mark));
    marks.push_back(userModel->allowDelete.listen(mark));
    const auto start = Clock::now();
    auto loaded = await(userService->getUserInfo());
    const auto answered = firstNotice.value_or(Clock::now());
    loop.drain();
    QApplication::processEvents();
    const auto built = Clock::now();
    window->repaint();
    const auto painted = Clock::now();
    paintMs.push_back(std::chrono::duration<double, std::milli>(painted - built).count());
    *requestMs = std::chrono::duration<double, std::milli>(answered - start).count();
    *screenMs = std::chrono::duration<double, std::milli>(painted - answered).count();
    return loaded && *loaded;
  }

  void openScreen() {
    offerAll();
    screen = new app::CommonAccountSettingWidget;
    navigator->define("/account", [this](const QVariant&) { return screen; });
    auto pushed = navigator->push("/account");
    settle();
  }

  app::CommonAccountSettingWidget* screen = nullptr;
  std::vector<double> paintMs;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

QString loadAverage() {
  QFile file("/proc/loadavg");
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

BenchWorld* world = nullptr;
std::vector<double> screenMs, requestMs, bareMs;
int maxBuildsPerAnswer = 0;

void BM_BareUserGet(benchmark::State& state) {
  bool second = false;
  for (auto _ : state) {
    second = !second;
    double request = 0, screen = 0;
    if (!world->round(second, &request, &screen)) {
      state.SkipWithError("user not loaded");
      return;
    }
    bareMs.push_back(request + screen);
    state.SetIterationTime((request + screen) / 1000.0);
  }
  state.counters["median_ms"] = median(bareMs);
}

void BM_UserGetToPaintedScreen(benchmark::State& state) {
  world->openScreen();
  bool second = false;
  for (auto _ : state) {
    second = !second;
    const int builds = world->screen->sectionBuilds();
    double request = 0, screen = 0;
    if (!world->round(second, &request, &screen)) {
      state.SkipWithError("user not loaded");
      return;
    }
    maxBuildsPerAnswer = std::max(maxBuildsPerAnswer, world->screen->sectionBuilds() - builds);
    requestMs.push_back(request);
    screenMs.push_back(screen);
    state.SetIterationTime(screen / 1000.0);
  }
  state.counters["median_ms"] = median(screenMs);
  state.counters["max_builds_per_answer"] = maxBuildsPerAnswer;
}

BENCHMARK(BM_BareUserGet)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserGetToPaintedScreen)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchWorld bench;
  world = &bench;
  bench.SetUp();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("median: answer in the model to the painted screen %.2f ms (of it painting %.2f ms; request %.2f ms); "
              "bare request and drain %.2f ms; section builds per answer at most %d; load average %s\n",
              median(screenMs), median(bench.paintMs), median(requestMs), median(bareMs), maxBuildsPerAnswer,
              qPrintable(loadAverage()));
  bench.TearDown();
  benchmark::Shutdown();
  return 0;
}
