// The switch against real buses: private dbus-daemons with a stand-in framework, a
// socket that takes the connection and never answers, and addresses with nothing
// there. The answer always comes later, on the loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <memory>
#include <optional>
#include <string>

#include "platform/input_method/latin_input_switch.h"
#include "tests/support/fake_input_method/fake_input_method.h"
#include "tests/support/private_bus/private_bus.h"
#include "tests/support/private_bus/unanswered_socket.h"

namespace {

using platform::LatinInputOutcome;
using platform::LatinInputResult;
using testsupport::FakeInputMethod;

template <typename Predicate>
bool waitUntil(Predicate done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(LatinInputSwitch, AnswersAfterReturningOnTheLoopOfItsThread) {
  testsupport::PrivateBus session;
  testsupport::PrivateBus ibus;
  ASSERT_TRUE(session.ok() && ibus.ok()) << "dbus-daemon did not start";
  FakeInputMethod fcitx(session.address(), FakeInputMethod::Kind::fcitx5, FakeInputMethod::Answer::ok);
  FakeInputMethod ibusDaemon(ibus.address(), FakeInputMethod::Kind::ibus, FakeInputMethod::Answer::refuse);
  ASSERT_TRUE(fcitx.ok() && ibusDaemon.ok());
  struct Case {
    const char* what;
    platform::InputMethodBuses buses;
    LatinInputOutcome outcome;
    std::string framework;
  };
  const Case cases[] = {
      {"no addresses at all", {}, LatinInputOutcome::noFramework, ""},
      {"addresses with nothing there",
       {"unix:path=" + session.folder() + "/gone", "unix:abstract=orbelan-nobody-listens"},
       LatinInputOutcome::noFramework,
       ""},
      {"Fcitx 5 switches", {session.address(), ibus.address()}, LatinInputOutcome::switched, "Fcitx 5"},
      {"IBus refuses", {"", ibus.address()}, LatinInputOutcome::refused, "IBus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto latin = platform::makeDBusLatinInputSwitch(c.buses);
    bool returned = false;
    bool beforeReturn = false;
    QThread* ranOn = nullptr;
    std::optional<LatinInputResult> result;
    latin->switchToLatin([&](LatinInputResult r) {
      beforeReturn = !returned;
      ranOn = QThread::currentThread();
      result = std::move(r);
    });
    returned = true;
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(beforeReturn);
    EXPECT_EQ(ranOn, QThread::currentThread());
    EXPECT_EQ(result->outcome, c.outcome) << result->detail;
    EXPECT_EQ(result->framework, c.framework);
  }
}

// A worker still waiting on a silent bus finishes on its own and hands nothing to
// a switch that is gone.
TEST(LatinInputSwitch, AnAnswerDueAfterTheSwitchIsGoneIsDropped) {
  testsupport::UnansweredSocket silent(testsupport::UnansweredSocket::Name::path);
  ASSERT_TRUE(silent.ok());
  auto latin = platform::makeDBusLatinInputSwitch({silent.address(), ""});
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool called = false;
  latin->switchToLatin([held, &called](const LatinInputResult&) { called = true; });
  held.reset();
  ASSERT_TRUE(waitUntil([&] { return silent.connectionsTaken() == 1; }, 2000));
  latin.reset();
  // The callback goes when the worker lets it go, after the bus's 2 s.
  ASSERT_TRUE(waitUntil([&] { return watch.expired(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

}  // namespace
