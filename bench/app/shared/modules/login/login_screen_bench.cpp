// Password sign-in through the sign-in screen against the test manager on loopback
// (channel joined): from the click on "login" to "/home" shown, 200 rounds; and the
// same two flow calls made bare through the login service. Prints the medians, the
// screen's share (difference of the medians) and the load average.
#include <QApplication>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = manager::v25::client;

// Widens access to the fixture's members so that the benchmarks below can use both the screen and
// loginService directly. The same world serves both benchmarks, so they sign in to the same
// account on the same test manager.
class BenchWorld : public app::testing::SignInAppFixture {
 public:
  using SignInAppFixture::SetUp;
  using SignInAppFixture::TearDown;
  using SignInAppFixture::await;
  using SignInAppFixture::loginService;
  using SignInAppFixture::navigator;
  using SignInAppFixture::pumpUntil;
  void TestBody() override {}

  app::CommonLoginWidget* view = nullptr;

  // Runs once, after SetUp. The email and password given here are repeated in openForm and
  // BM_BareFlowCalls and must be changed together.
  void prepare() {
    testmanager::BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "ada@example.com";
    ada.password = "secret-1";
    book->addAccount(ada);
    setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_EMAIL_PASSWORD}));
    // The factory runs on each navigation that builds the login page and records the newest page
    // in view.
    makeLoginPage = [this] {
      view = new app::CommonLoginWidget(app::CommonLoginWidgetProps{});
      return view;
    };
    join();
  }

  // A fresh screen with the form filled in, ready for the click.
  QWidget* openForm() {
    // Cleared before navigating, so the wait below ends on the new page and not on the one from
    // the round before.
    view = nullptr;
    auto shown = navigator->replaceAll("/login");
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == app::LoginMethodsStatus::ready; },
              std::chrono::milliseconds(0));
    // Agreement and text are set directly, without simulated typing, since only the click is
    // measured. Each change is given time to settle before the button is looked up.
    view->controller()->toggleAgree(true);
    settle(20);
    view->emailController().setText("ada@example.com");
    view->passwordController().setText("secret-1");
    settle(20);
    // Matches by object name and needs a visible widget, as the caller clicks at its centre. Null
    // makes the caller skip the benchmark with an error.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->objectName() == "login.submit.button" && widget->isVisible()) return widget;
    }
    return nullptr;
  }
};

// Sorts its own copy and leaves the caller's vector alone. With 200 samples it returns index 100,
// the 101st smallest; with none it returns 0.0, which main prints as it is.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The first three fields of the line are the load averages; the process fields after them are cut
// off. Systems without this file get "?".
QString loadAverage() {
  QFile file("/proc/loadavg");
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

BenchWorld* world = nullptr;
// Filled by one benchmark each and kept at namespace scope because main compares their medians
// after both have run.
std::vector<double> screenMs, bareMs;

// Each round opens a fresh form untimed, then measures from the click until the route is "/home".
// The elapsed time is taken before the route is checked, and a failed round stores no sample.
void BM_ScreenPasswordSignIn(benchmark::State& state) {
  for (auto _ : state) {
    QWidget* button = world->openForm();
    if (button == nullptr) {
      state.SkipWithError("no login button");
      return;
    }
    const auto start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // Pumping keeps the event loop turning, which the screen needs to handle the click and the
    // replies.
    world->pumpUntil([&] { return world->navigator->currentRoute() == "/home"; }, std::chrono::milliseconds(0));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (world->navigator->currentRoute() != "/home") {
      state.SkipWithError("not signed in");
      return;
    }
    screenMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(screenMs);
}

// The baseline for the screen: the same account signs in with no widgets involved. flowInit yields
// a flow token, which flowVerify needs together with the password, so the calls run one after the
// other and the clock covers both.
void BM_BareFlowCalls(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    app::LoginService::Account account;
    account.email = "ada@example.com";
    auto opened = world->await(world->loginService->flowInit(pb::Auth::CREDENTIAL_EMAIL_PASSWORD, account));
    // A failed init ends the benchmark here, because the next call reads the token out of the
    // reply's data.
    if (!opened || !opened->isSuccess) {
      state.SkipWithError("init failed");
      return;
    }
    app::login::FlowCredentials credentials;
    credentials.password = "secret-1";
    auto verified = world->await(world->loginService->flowVerify(opened->data->flowtoken(), "", credentials));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!verified || !verified->isSuccess) {
      state.SkipWithError("verify failed");
      return;
    }
    bareMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(bareMs);
}

// Fixed counts keep the two sample sets equal in size, and manual time leaves form filling out of
// the reported figure.
BENCHMARK(BM_ScreenPasswordSignIn)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFlowCalls)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before the QApplication is constructed, as the platform is chosen there; an existing
  // setting wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchWorld bench;
  world = &bench;
  bench.SetUp();
  bench.prepare();
  benchmark::RunSpecifiedBenchmarks();
  // With medians of 12.0 and 4.5 ms the share is 7.5 ms. If a command line filter leaves out the
  // bare benchmark, its median is 0.0 and the share equals the whole screen time.
  const double screen = median(screenMs), bare = median(bareMs);
  std::printf("median screen %.2f ms, bare %.2f ms, screen share %.2f ms; load average %s\n", screen, bare,
              screen - bare, qPrintable(loadAverage()));
  bench.TearDown();
  benchmark::Shutdown();
  return 0;
}
