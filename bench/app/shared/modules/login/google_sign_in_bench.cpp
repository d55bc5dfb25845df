// Google sign-in through the sign-in screen with the scripted browser and the fake
// provider on loopback: from the click on the Google icon to the id token handed to
// the controller (completeGoogleIdToken), 200 rounds. Prints the median and the
// load average.
#include <QApplication>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/shared/modules/login/common_login_widget.h"
#include "app/shared/modules/login/desktop/google_auth_service.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/support/sign_in_providers/fake_oauth_provider.h"
#include "tests/support/sign_in_providers/scripted_browser.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = manager::v25::client;

// The using declarations make the fixture's members public, so the free benchmark function and
// main can drive it from outside. main calls SetUp and TearDown by hand, and the empty TestBody
// only lets the fixture be created as a plain object.
class BenchWorld : public app::testing::SignInAppFixture {
 public:
  using SignInAppFixture::await;
  using SignInAppFixture::navigator;
  using SignInAppFixture::pumpUntil;
  using SignInAppFixture::SetUp;
  using SignInAppFixture::TearDown;
  void TestBody() override {}

  // Set by the makeLoginPage factory when the route builds its page, and nulled in openScreen so
  // that a wait cannot match the page of the round before.
  app::CommonLoginWidget* view = nullptr;
  testsupport::FakeOAuthProvider provider;
  std::unique_ptr<testsupport::ScriptedBrowser> browser;

  // Runs once, after SetUp. The provider starts first because its base address goes into both
  // endpoints; false means it did not start and nothing else was set up.
  bool prepare() {
    if (!provider.start()) return false;
    browser = std::make_unique<testsupport::ScriptedBrowser>();
    app::GoogleSignInSettings google;
    google.clientId = QString::fromStdString(provider.clientId);
    google.clientSecret = QString::fromStdString(provider.clientSecret);
    google.authorizationEndpoint = QString::fromStdString(provider.base() + "/google/auth");
    google.tokenEndpoint = QString::fromStdString(provider.base() + "/google/token");
    app::GoogleAuthService::install(std::make_shared<app::DesktopGoogleAuthService>(google));
    bool added = false;
    // The id token is known only once the provider issues it, so the account joins the book at the
    // first token. The flag is captured by copy in a mutable lambda and so lives inside the
    // callback: round 1 adds the account, later rounds return at once.
    provider.onGoogleIdToken = [this, added](const std::string& token) mutable {
      if (added) return;
      added = true;
      testmanager::BookAccount grace;
      grace.id = "acct-grace";
      grace.googleIdToken = token;
      book->addAccount(grace);
    };
    setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_GOOGLE}));
    pb::User::Info info;
    info.set_accountid("acct-grace");
    // Answers with the same account id as the book entry made in the token callback; the two have
    // to stay equal.
    manager->on("UserGet").reply(testmanager::Reply::answer(info));
    makeLoginPage = [this] {
      view = new app::CommonLoginWidget(app::CommonLoginWidgetProps{});
      return view;
    };
    join();
    return true;
  }

  // Brings up a new login page for one round and returns its Google icon, or null when no visible
  // one is found. None of this is timed.
  QWidget* openScreen() {
    view = nullptr;
    // The round before ended signed in, so its token is dropped to start signed out.
    app::UserLoginStorage::setAccessToken(QString());
    // The last sign-in would take Google out of the row.
    await(app::UserLoginStorage::clearLastLoginSnapshot());
    auto shown = navigator->replaceAll("/login");
    // The order of the tests matters: view stays null until the factory has run, and the status
    // can only be read through a controller.
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == app::LoginMethodsStatus::ready; },
              std::chrono::milliseconds(0));
    view->controller()->toggleAgree(true);
    // The benchmark stops its clock when this field is no longer empty, so a leftover value would
    // end the next round at once.
    view->controller()->pendingLoginAccount.clear();
    settle(10);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->objectName() == "login.more.google" && widget->isVisible()) return widget;
    }
    return nullptr;
  }

  // Called before TearDown. The installed service is global and would otherwise outlast this
  // object and its provider.
  void finish() {
    browser.reset();
    app::GoogleAuthService::install(nullptr);
  }
};

// Takes a copy, so sorting leaves the caller's samples in the order they were recorded. An even
// count gives the upper of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 gives
// 3. No samples give 0.0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

QString loadAverage() {
  QFile file("/proc/loadavg");
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

// Benchmark functions receive only the State, so main passes the fixture through this pointer and
// must set it before the run.
BenchWorld* world = nullptr;
std::vector<double> roundsMs;

void BM_GoogleIconToIdToken(benchmark::State& state) {
  for (auto _ : state) {
    QWidget* icon = world->openScreen();
    if (icon == nullptr) {
      state.SkipWithError("no Google icon");
      return;
    }
    const auto start = Clock::now();
    QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
    world->pumpUntil([&] { return !world->view->controller()->pendingLoginAccount.isEmpty(); },
                     std::chrono::milliseconds(0));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Checked after the clock has stopped and before the sample is stored, so a round that ended
    // without the expected account adds nothing to the median.
    if (world->view->controller()->pendingLoginAccount != "grace@example.com") {
      state.SkipWithError("no id token");
      return;
    }
    roundsMs.push_back(ms);
    // The library expects seconds: 42 ms is passed as 0.042.
    state.SetIterationTime(ms / 1000.0);
    // Let the sign-in finish before the next round.
    world->pumpUntil([&] { return world->navigator->currentRoute() == "/home"; }, std::chrono::milliseconds(0));
    world->browser->join();
  }
  state.counters["median_ms"] = median(roundsMs);
}

// Manual time reports only the click-to-token span and leaves out opening the screen. The fixed
// count also avoids trial runs, whose samples would land in roundsMs too.
BENCHMARK(BM_GoogleIconToIdToken)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin while being constructed. A
  // value already set by the user is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Declared after the QApplication, so its widgets are created while the application exists and
  // the fixture is destroyed before it.
  BenchWorld bench;
  world = &bench;
  bench.SetUp();
  if (!bench.prepare()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("median click to id token %.2f ms over %zu rounds; load average %s\n", median(roundsMs),
              roundsMs.size(), qPrintable(loadAverage()));
  bench.finish();
  bench.TearDown();
  benchmark::Shutdown();
  return 0;
}
