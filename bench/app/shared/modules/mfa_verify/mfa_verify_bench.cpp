// The MFA step of a password sign-in through the login screen against the test
// manager on loopback (channel joined): from the sixth TOTP digit typed to "/home"
// shown (AuthFlowGetChallenge + AuthFlowMfaVerify), 200 rounds; and the same two
// calls made bare through the login service. Prints the medians, the screen's share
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

#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/support/test_manager/totp.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = manager::v25::client;
// Used both for the account in the book and for computing codes in the benchmarks; the codes are
// accepted only while the two agree.
constexpr char kSecret[] = "JBFHX9CSUMMI2IFV";

// Opens the fixture's members to the free functions below. openMfaStep takes the screen up to the
// code field, while the bare benchmark goes through loginService and never touches view.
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

  void prepare() {
    testmanager::BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "ada@example.com";
    ada.password = "secret-1";
    ada.totpSecret = kSecret;
    ada.mfaMethods = {pb::Auth::MFA_METHOD_TOTP};
    // Together with the TOTP method and secret this makes the password step lead to a second step,
    // which both benchmarks rely on.
    ada.mfaStep = testmanager::MfaGate::verify;
    book->addAccount(ada);
    setManagerMethods(methodsOf({pb::Auth::CREDENTIAL_EMAIL_PASSWORD}));
    makeLoginPage = [this] {
      view = new app::CommonLoginWidget(app::CommonLoginWidgetProps{});
      return view;
    };
    join();
  }

  // Returns the first visible widget with this object name, or null. Hidden ones are passed over,
  // so it can also serve as the test for whether a step is on screen yet.
  QWidget* find(const QString& id) {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->objectName() == id && widget->isVisible()) return widget;
    }
    return nullptr;
  }

  // A fresh screen signed in with the password, at the MFA step.
  QLineEdit* openMfaStep() {
    // Every round signs in from the start, so the old page is forgotten first; otherwise the wait
    // below could be met by its controller.
    view = nullptr;
    auto shown = navigator->replaceAll("/login");
    pumpUntil([&] { return view && view->controller() &&
                           view->controller()->loginMethodsStatus.value() == app::LoginMethodsStatus::ready; },
              std::chrono::milliseconds(0));
    view->controller()->toggleAgree(true);
    settle(20);
    view->emailController().setText("ada@example.com");
    view->passwordController().setText("secret-1");
    settle(20);
    QWidget* button = find("login.submit.button");
    if (button == nullptr) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // The field appears only after the manager has answered the password step, so it is polled
    // while events are pumped.
    pumpUntil([&] { return find("mfa.verify.code.field") != nullptr; }, std::chrono::milliseconds(0));
    // The cast gives null both when the field is missing and when the widget of that name is no
    // QLineEdit; the caller treats the two alike.
    return qobject_cast<QLineEdit*>(find("mfa.verify.code.field"));
  }
};

// Works on a copy, so the recorded order survives. The middle is index size / 2: three samples 9,
// 5, 7 give 7, while an even count gives the upper middle value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Printed next to the medians so a reader can tell whether the machine was busy. Only the three
// averages are kept, and "?" stands in when the file cannot be read.
QString loadAverage() {
  QFile file("/proc/loadavg");
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2) : QString("?");
}

BenchWorld* world = nullptr;
std::vector<double> screenMs, bareMs;

// Measures only the last keystroke and what follows from it. The password sign-in and the first
// five digits are done before the clock starts.
void BM_ScreenTotpStep(benchmark::State& state) {
  for (auto _ : state) {
    QLineEdit* field = world->openMfaStep();
    if (field == nullptr) {
      state.SkipWithError("no MFA step");
      return;
    }
    // A TOTP code depends on the current time, so it is computed anew each round, after the step
    // is open, to be fresh when typed.
    const QString code = QString::fromStdString(testmanager::totpNow(kSecret));
    field->setFocus();
    QTest::keyClicks(field, code.left(5));
    const auto start = Clock::now();
    // The sixth digit submits by itself, with no button click. For the code 123456, "12345" is
    // typed before the clock starts and "6" here; at(5) needs a code of at least six characters.
    QTest::keyClick(field, code.at(5).toLatin1());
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

// The baseline for the MFA step. Each round first passes the password step untimed, because a
// verified flow has to be opened anew before the second factor can be sent.
void BM_BareTotpCalls(benchmark::State& state) {
  for (auto _ : state) {
    app::LoginService::Account account;
    account.email = "ada@example.com";
    auto opened = world->await(world->loginService->flowInit(pb::Auth::CREDENTIAL_EMAIL_PASSWORD, account));
    app::login::FlowCredentials credentials;
    credentials.password = "secret-1";
    auto first = world->await(world->loginService->flowVerify(opened->data->flowtoken(), "", credentials));
    if (!first || !first->isSuccess) {
      state.SkipWithError("no MFA flow");
      return;
    }
    // This token comes from the password reply, not from flowInit, and both MFA calls below use
    // it.
    const std::string token = first->data->flowtoken();
    const auto start = Clock::now();
    auto challenged = world->await(world->loginService->flowChallenge(token, pb::Auth::MFA_METHOD_TOTP));
    // The code is computed inside the timed span here, whereas the screen benchmark computes it
    // before its clock starts.
    auto verified = world->await(world->loginService->flowMfaVerify(testmanager::totpNow(kSecret), token));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!verified || !verified->isSuccess) {
      state.SkipWithError("verify failed");
      return;
    }
    // Reached only after a successful verify, so failed rounds do not pull the median down.
    bareMs.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = median(bareMs);
}

// Registration order is run order: the screen rounds come first, then the bare ones, in the same
// world.
BENCHMARK(BM_ScreenTotpStep)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTotpCalls)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchWorld bench;
  // Must be set before the benchmarks run, since both reach the fixture only through this pointer.
  world = &bench;
  bench.SetUp();
  bench.prepare();
  benchmark::RunSpecifiedBenchmarks();
  // The share is a difference of two medians, not a median of paired differences: 9.0 and 3.5 ms
  // give 5.5 ms. It can come out negative when the runs are noisy.
  const double screen = median(screenMs), bare = median(bareMs);
  std::printf("median screen %.2f ms, bare %.2f ms, screen share %.2f ms; load average %s\n", screen, bare,
              screen - bare, qPrintable(loadAverage()));
  bench.TearDown();
  benchmark::Shutdown();
  return 0;
}
