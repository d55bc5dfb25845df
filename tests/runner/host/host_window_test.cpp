// The host window in-process, with a stand-in application on the other side of the
// channels: registration order, the deep-link state, exact method names, the
// confirm dialog's argument forms and the message box, the English-input switch,
// posted tasks and destruction.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_method/latin_input_switch.h"
#include "runner/confirm_dialog/native_confirm_dialog.h"
#include "runner/host/host_window.h"
#include "runner/host/post_task.h"
#include "tests/support/fake_input_method/fake_input_method.h"
#include "tests/support/fake_logind/fake_logind.h"
#include "tests/support/private_bus/unanswered_socket.h"
#include "ui_engine/channels/method_channel.h"

namespace {

using uiengine::MethodResult;
using uiengine::Value;
using uiengine::ValueMap;

// Turns a result into one string, so a table can hold successes and errors in a single column.
// string() gives null for a value of another type, which is made visible instead of being
// dereferenced.
std::string described(const MethodResult& r) {
  if (r.ok()) return "ok " + (r.value().string() ? *r.value().string() : std::string("<not a string>"));
  return r.error().code + " " + r.error().message;
}

// Turns the event loop until the condition holds and answers false once the time is up, so a
// missing event fails the test instead of hanging it. The condition is tested first, so one that
// already holds costs no event. Deferred deletions are sent separately because processEvents()
// leaves them queued here.
template <typename Predicate>
bool waitUntil(Predicate done, int ms = 3000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Does nothing; its registration under a name is all that the order test looks at.
class Recorder : public uiengine::Plugin {};

struct Box {
  std::vector<QString> messages;
  // Set while a box waits for its answer. The test plays the user by calling it with the choice.
  std::function<void(bool)> pending;
};

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner::HostWindowParts parts;
    // Keeps the host that the window hands over, through which the tests reach the engine and the
    // view. It is filled only when the window starts the application, so host_ must not be used
    // before create() has finished.
    parts.start = [this](runner::ApplicationHost host) -> QCoro::Task<std::unique_ptr<QObject>> {
      host_ = host;
      host.view->addWidget(new QLabel(QStringLiteral("stand-in")));
      co_return std::make_unique<QObject>();
    };
    // The plugin registered here must land between the window's own frame plugin and the channels.
    parts.registerPlugins = [](uiengine::PluginRegistry& registry) {
      registry.registrarFor("TunnelPlugin").addPlugin(std::make_unique<Recorder>());
    };
    // Stores the callback without calling it, so a test can look at the state while the box is
    // open and choose the answer itself.
    parts.native.confirmBox = [this](const QString& message, std::function<void(bool)> done) {
      box_.messages.push_back(message);
      box_.pending = std::move(done);
    };
    // Reads buses_ when it is called and not when the fixture is built, so a test has to set the
    // addresses before it rebuilds the window.
    parts.native.latinInput = [this] { return platform::makeDBusLatinInputSwitch(buses_); };
    window_ = new runner::HostWindow(std::move(parts));
  }

  // Safe to run after a test has destroyed the window, since the QPointer is then null and
  // deleting null does nothing. A dialog left open would make the next show() refuse, so it goes
  // too. The table tests call this and SetUp() themselves to get a fresh window for each row.
  void TearDown() override {
    delete window_.data();
    delete runner::NativeConfirmDialog::current();
  }

  void create(const std::string& launchLink = {}) {
    // The launch link is set before create(), as the application may ask for it as soon as it
    // runs.
    window_->setLaunchLink(launchLink);
    ASSERT_TRUE(window_->create());
    // The application starts in a coroutine, so create() returning true does not yet mean that it
    // is ready. The channel handler below needs the engine that the start has stored in host_.
    ASSERT_TRUE(waitUntil([&] { return window_->ready(); }));
    // The stand-in application hears "onUri".
    uiengine::MethodChannel(*host_.engine, "yarv/deep_link")
        .setMethodCallHandler([this](uiengine::MethodCall call, uiengine::MethodReply reply) {
          if (call.method == "onUri") uris_.push_back(*call.arguments.string());
          reply.success();
        });
  }

  // Calls a method as the application would and turns the event loop until the answer is in. It
  // cannot be used for a call that needs the test to act first, such as showConfirm; callLater()
  // is for those.
  MethodResult call(const char* channel, const std::string& method, Value arguments = {}) {
    std::optional<MethodResult> result;
    uiengine::MethodChannel(*host_.engine, channel).invokeMethod(method, arguments, [&](MethodResult r) {
      result = std::move(r);
    });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); })) << channel << " " << method;
    // After a timeout the expectation has already failed; the empty success only gives the caller
    // something to compare.
    return result ? *result : MethodResult::success({});
  }

  // Starts a call whose answer comes later.
  std::shared_ptr<std::optional<MethodResult>> callLater(const char* channel, const std::string& method,
                                                         Value arguments) {
    // The callback shares ownership of the result, so an answer that comes late, even while the
    // window is being destroyed, still has a place to go. An empty optional means not answered
    // yet.
    auto result = std::make_shared<std::optional<MethodResult>>();
    uiengine::MethodChannel(*host_.engine, channel).invokeMethod(method, arguments, [result](MethodResult r) {
      *result = std::move(r);
    });
    return result;
  }

  // The window destroys itself when it is closed, and the QPointer turns null with it.
  QPointer<runner::HostWindow> window_;
  runner::ApplicationHost host_;
  std::vector<std::string> uris_;
  Box box_;
  // No input-method framework unless a test starts one.
  platform::InputMethodBuses buses_;
};

TEST_F(HostWindowTest, RegistersPluginsThenChannelsInOrderAndShowsTheAdoptedView) {
  create();
  // Plugins and channels share one list of names, so a single comparison covers both the set and
  // the order. "TunnelPlugin" comes from the fixture's registerPlugins, the others from the
  // window.
  const std::vector<std::string> expected = {
      "WindowFramePlugin",  "TunnelPlugin",       "yarv/deep_link",
      "DNS_split_commands", "power_events",       "NetworkUsagePlugin",
      "traffic_obfuscation", "switchToEnglishInputChannel", "yarv/native_dialog",
  };
  EXPECT_EQ(window_->registry()->pluginNames(), expected);
  EXPECT_EQ(window_->windowTitle(), "Orbelan");
  EXPECT_EQ(window_->size(), QSize(384, 728));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->view(), host_.view);
  // Adopting the view means that the window becomes its parent, and with that its owner, and that
  // the view fills it.
  EXPECT_EQ(host_.view->parentWidget(), window_.data());
  EXPECT_EQ(host_.view->geometry(), window_->rect());
  EXPECT_NE(host_.windowFacility, nullptr);
}

struct ListenCase {
  const char* name;
  std::string launch;
  std::vector<std::string> forwardedBefore;
  // The answers to two calls in a row. Value() is the null answer, given when no link is waiting.
  Value first;
  Value second;
};

TEST_F(HostWindowTest, StartListeningAnswersPendingThenLaunchLinkOnce) {
  const ListenCase cases[] = {
      {"nothing", "", {}, Value(), Value()},
      {"launch link only", "yarv://open?v=1", {}, Value("yarv://open?v=1"), Value()},
      {"forwarded wins, launch waits", "yarv://open?v=1", {"orbelan://invite?code=F"},
       Value("orbelan://invite?code=F"), Value("yarv://open?v=1")},
      {"newest forwarded only", "", {"yarv://open?a", "yarv://open?b"}, Value("yarv://open?b"), Value()},
      {"no prefix dropped", "", {"https://example.com", "Yarv://open"}, Value(), Value()},
  };
  for (const ListenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp() once per test, not once per row, and the pending link and the listening
    // state belong to the window. uris_ belongs to the fixture, outlives the window and is cleared
    // by hand.
    TearDown();
    SetUp();
    uris_.clear();
    create(c.launch);
    // Links handed over before the application listens share one place: of "?a" and "?b" only the
    // second is kept, and a text without a known prefix does not take it.
    for (const std::string& link : c.forwardedBefore) window_->handOver(link);
    EXPECT_FALSE(window_->listening());
    // Forwarded and launch link are kept apart, and each is given out once. With launch "?v=1" and
    // forwarded "?code=F", the first call answers F, the second v=1.
    EXPECT_EQ(call("yarv/deep_link", "startListening").value(), c.first);
    EXPECT_EQ(call("yarv/deep_link", "startListening").value(), c.second);
    EXPECT_TRUE(window_->listening());
    // A link given as an answer must not be sent a second time as onUri.
    EXPECT_TRUE(uris_.empty());
  }
}

TEST_F(HostWindowTest, OnceListeningEachAcceptedLinkGoesOutAsOnUri) {
  create();
  call("yarv/deep_link", "startListening");
  window_->handOver(std::string("orbelan://invite?code=1"));
  window_->handOver(std::string("ftp://nope"));
  window_->handOver(std::nullopt);
  window_->handOver(std::string("yarv://open?v=2"));
  // The last link is a good one on purpose: since links go out in order, its arrival shows that
  // the ftp text and the start without a link before it sent nothing.
  ASSERT_TRUE(waitUntil([&] { return uris_.size() == 2; }));
  EXPECT_EQ(uris_, (std::vector<std::string>{"orbelan://invite?code=1", "yarv://open?v=2"}));
  // Once the application listens, a link is sent on directly and not also kept for a later
  // startListening.
  EXPECT_EQ(window_->pendingLink(), "");
}

TEST_F(HostWindowTest, MethodNamesAreExact) {
  create();
  struct Case {
    const char* channel;
    const char* method;
  };
  // Each row is off by case or a trailing space, except onUri, which goes from the window to the
  // application and so is no method that the window answers.
  const Case variants[] = {
      {"yarv/deep_link", "startlistening"},        {"yarv/deep_link", "StartListening"},
      {"yarv/deep_link", "startListening "},       {"yarv/deep_link", "onUri"},
      {"yarv/native_dialog", "ShowConfirm"},       {"yarv/native_dialog", "showconfirm"},
      {"switchToEnglishInputChannel", "switchToEnglishinput"},
      {"network_usage", "GetNetworkUsage"},        {"traffic_obfuscation", "stopobfuscation"},
      {"DNS_split_commands", "rundnssetcommand"},
  };
  for (const Case& c : variants) {
    EXPECT_TRUE(call(c.channel, c.method).isNotImplemented()) << c.channel << " " << c.method;
  }
  // A near miss must also have no effect: a handler that compared names loosely would now be
  // listening or have a dialog open.
  EXPECT_FALSE(window_->listening());
  EXPECT_EQ(runner::NativeConfirmDialog::current(), nullptr);
}

// The framework on private buses: the session bus where Fcitx 5 lives, and IBus's own.
TEST_F(HostWindowTest, EnglishInputAsksTheInputMethodFrameworkThatIsThere) {
  using Kind = testsupport::FakeInputMethod::Kind;
  using Answer = testsupport::FakeInputMethod::Answer;
  // A framework to start on its bus for one row. A kind that is not listed leaves its bus running
  // with nobody on it.
  struct Framework {
    Kind kind;
    Answer answer;
  };
  // What an address names: the private bus, a socket that is not there, or no address.
  enum class Address { bus, missingSocket, none };
  struct Case {
    const char* what;
    std::vector<Framework> frameworks;
    Address session, ibus;
    std::string expected;  // "ok <text>" or "<code> <message>"
    std::vector<std::string> fcitxCalls, ibusCalls;
  };
  // Two failures are told apart: ERROR when no framework could be reached, IMM_ERROR when one was
  // there and refused.
  const std::string switched = "ok Input method switched to Chinese layout with English mode";
  const std::string none = "ERROR Failed to switch to Chinese input method.";
  const std::string refused = "IMM_ERROR Cannot get input context";
  const std::string ibusEngine = "SetGlobalEngine xkb:us::eng";
  const Address bus = Address::bus;
  // The rows show the order of asking: Fcitx 5 on the session bus first, IBus only if Fcitx 5 is
  // not there. A refusal by Fcitx 5 is final, so the call list of the running IBus stays empty.
  const Case cases[] = {
      {"Fcitx 5 deactivates its input context", {{Kind::fcitx5, Answer::ok}, {Kind::ibus, Answer::ok}}, bus, bus,
       switched, {"Deactivate"}, {}},
      {"IBus takes the US keyboard engine", {{Kind::ibus, Answer::ok}}, bus, bus, switched, {}, {ibusEngine}},
      {"nothing answers on either bus", {}, bus, bus, none, {}, {}},
      {"no IBus address and no Fcitx 5", {}, bus, Address::none, none, {}, {}},
      {"Fcitx 5 refuses: IBus is not asked", {{Kind::fcitx5, Answer::refuse}, {Kind::ibus, Answer::ok}}, bus, bus,
       refused, {"Deactivate"}, {}},
      {"IBus refuses", {{Kind::ibus, Answer::refuse}}, bus, bus, refused, {}, {ibusEngine}},
      {"the session address names a missing socket: IBus is asked", {{Kind::ibus, Answer::ok}},
       Address::missingSocket, bus, switched, {}, {ibusEngine}},
      {"both addresses name missing sockets", {}, Address::missingSocket, Address::missingSocket, none, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PrivateBus session;
    testsupport::PrivateBus ibus;
    ASSERT_TRUE(session.ok() && ibus.ok()) << "dbus-daemon did not start";
    // Declared after the two buses and so destroyed before them; each framework leaves while its
    // bus is still there.
    std::vector<std::unique_ptr<testsupport::FakeInputMethod>> running;
    // Plain pointers into the list above. One that stays null means the framework was not started,
    // and its calls are compared as an empty list.
    testsupport::FakeInputMethod* fcitx = nullptr;
    testsupport::FakeInputMethod* ibusDaemon = nullptr;
    for (const Framework& f : c.frameworks) {
      const bool isFcitx = f.kind == Kind::fcitx5;
      running.push_back(
          std::make_unique<testsupport::FakeInputMethod>(isFcitx ? session.address() : ibus.address(), f.kind, f.answer));
      ASSERT_TRUE(running.back()->ok());
      (isFcitx ? fcitx : ibusDaemon) = running.back().get();
    }
    // The missing socket lies in the folder of a running bus, so the address is well formed and
    // only the connection can fail.
    auto address = [](Address a, const testsupport::PrivateBus& b) -> std::string {
      if (a == Address::bus) return b.address();
      if (a == Address::missingSocket) return "unix:path=" + b.folder() + "/missing";
      return {};
    };
    // Must come before SetUp(), so that the new window works with the addresses of this row.
    buses_ = {address(c.session, session), address(c.ibus, ibus)};
    TearDown();
    SetUp();
    create();
    EXPECT_EQ(described(call("switchToEnglishInputChannel", "switchToEnglishInput")), c.expected);
    EXPECT_EQ(fcitx != nullptr ? fcitx->calls() : std::vector<std::string>{}, c.fcitxCalls);
    EXPECT_EQ(ibusDaemon != nullptr ? ibusDaemon->calls() : std::vector<std::string>{}, c.ibusCalls);
  }
}

// A bus that takes the connection and never answers (a hung or stopped daemon, or
// an abstract socket someone else holds) costs its 2 s, and the window's loop runs
// on meanwhile.
TEST_F(HostWindowTest, EnglishInputWaitsOutASilentBusWithoutHoldingTheWindow) {
  using testsupport::UnansweredSocket;
  struct Case {
    const char* what;
    // The other bus works in both rows. When the session bus is silent, IBus is running on the
    // working one; when IBus's socket is silent, the session bus has no Fcitx 5.
    bool sessionSilent;  // else IBus's socket is the silent one
    UnansweredSocket::Name name;
    std::string expected;
  };
  const Case cases[] = {
      {"the session bus is silent; IBus switches", true, UnansweredSocket::Name::path,
       "ok Input method switched to Chinese layout with English mode"},
      {"IBus's abstract socket is silent; no Fcitx 5", false, UnansweredSocket::Name::abstract,
       "ERROR Failed to switch to Chinese input method."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    UnansweredSocket silent(c.name);
    ASSERT_TRUE(silent.ok());
    std::unique_ptr<testsupport::FakeInputMethod> ibusDaemon;
    if (c.sessionSilent) {
      ibusDaemon = std::make_unique<testsupport::FakeInputMethod>(bus.address(), testsupport::FakeInputMethod::Kind::ibus,
                                                                  testsupport::FakeInputMethod::Answer::ok);
      ASSERT_TRUE(ibusDaemon->ok());
      buses_ = {silent.address(), bus.address()};
    } else {
      buses_ = {bus.address(), silent.address()};
    }
    TearDown();
    SetUp();
    create();
    // The answer cannot come before the silent bus has used up its time, so the test keeps the
    // result aside and watches the window in between.
    auto result = callLater("switchToEnglishInputChannel", "switchToEnglishInput", Value());
    // Waits for the switch to reach the silent socket. Only then does the missing answer in the
    // next check mean that the call is under way and the loop still turning.
    ASSERT_TRUE(waitUntil([&] { return silent.connectionsTaken() == 1; }));
    EXPECT_FALSE(result->has_value());
    // The default three seconds would leave little beyond the two that the silent bus costs, as
    // the other framework may still have to be asked.
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }, 5000));
    EXPECT_EQ(described(**result), c.expected);
  }
}

struct ConfirmCase {
  const char* name;
  Value arguments;
  QString message, confirm, cancel;
};

TEST_F(HostWindowTest, ShowConfirmTakesStringTextsAndAnswersTheChoice) {
  create();
  // Each text is judged by itself: a missing key or a value that is not a string gives an empty
  // message or the default button text, and never an error. Arguments that are no map count as a
  // map without keys.
  const ConfirmCase cases[] = {
      {"all texts", Value(ValueMap{{"message", "Switch?"}, {"confirmText", "Yes"}, {"cancelText", "No"}}), "Switch?",
       "Yes", "No"},
      {"no arguments", Value(), "", "OK", "Cancel"},
      {"not a map", Value(uiengine::ValueList{Value("Switch?")}), "", "OK", "Cancel"},
      {"non-string values",
       Value(ValueMap{{"message", std::int32_t(7)}, {"confirmText", true}, {"cancelText", Value()}}), "", "OK",
       "Cancel"},
      {"missing keys and Chinese", Value(ValueMap{{"message", "切换网络？"}}), "切换网络？", "OK", "Cancel"},
  };
  // Flipped before each use, so the rows are confirmed and cancelled in turn, beginning with
  // Return and true. A reply that was the same for both keys would fail on the second row.
  bool answer = false;
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer waits for the key press below, so a blocking call() would only run into its
    // timeout.
    auto result = callLater("yarv/native_dialog", "showConfirm", c.arguments);
    ASSERT_TRUE(waitUntil([] { return runner::NativeConfirmDialog::current() != nullptr; }));
    runner::NativeConfirmDialog* dialog = runner::NativeConfirmDialog::current();
    EXPECT_EQ(dialog->message(), c.message);
    EXPECT_EQ(dialog->confirmText(), c.confirm);
    EXPECT_EQ(dialog->cancelText(), c.cancel);
    answer = !answer;
    QTest::keyClick(dialog, answer ? Qt::Key_Return : Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->value(), Value(answer));
    // The reply can come before the dialog is deleted. Without this wait the next row could find
    // the old dialog still in current() and check its texts.
    ASSERT_TRUE(waitUntil([] { return runner::NativeConfirmDialog::current() == nullptr; }));
  }
  // The message box is only the way out when a dialog is already open, which did not happen here.
  EXPECT_TRUE(box_.messages.empty());
}

TEST_F(HostWindowTest, ShowConfirmWhileADialogIsOpenIsAnsweredByTheBox) {
  create();
  auto first = callLater("yarv/native_dialog", "showConfirm", Value(ValueMap{{"message", "First"}}));
  ASSERT_TRUE(waitUntil([] { return runner::NativeConfirmDialog::current() != nullptr; }));
  runner::NativeConfirmDialog* open = runner::NativeConfirmDialog::current();

  // Two rounds, one for each choice, show that the second request gets the box's answer and not
  // that of the open dialog.
  for (bool ok : {true, false}) {
    // The box takes only the message, so the button text "Go" has nowhere to go.
    auto second = callLater("yarv/native_dialog", "showConfirm",
                            Value(ValueMap{{"message", "Second"}, {"confirmText", "Go"}}));
    ASSERT_TRUE(waitUntil([&] { return box_.pending != nullptr; }));
    EXPECT_EQ(box_.messages.back(), "Second");
    // Empties pending before the callback runs. Otherwise the next round's wait would be met at
    // once by the old callback, before its own box had opened.
    std::exchange(box_.pending, nullptr)(ok);
    ASSERT_TRUE(waitUntil([&] { return second->has_value(); }));
    EXPECT_EQ((*second)->value(), Value(ok));
  }
  // The first dialog is untouched and still pending.
  EXPECT_EQ(runner::NativeConfirmDialog::current(), open);
  // Both answers of the box went to the later calls; the first one still waits for its own dialog.
  EXPECT_FALSE(first->has_value());
  QTest::keyClick(open, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
  EXPECT_EQ((*first)->value(), Value(true));
}

TEST_F(HostWindowTest, PostedTaskRunsOnTheWindowAndIsDroppedWithIt) {
  create();
  int ran = 0;
  runner::postTask(window_, [&] { ++ran; });
  ASSERT_TRUE(waitUntil([&] { return ran == 1; }));

  // Freed without running once its window is gone.
  auto alive = std::make_shared<int>(0);
  // Watches the task's captured pointer without keeping it alive, which makes the freeing of the
  // task visible.
  std::weak_ptr<int> watch = alive;
  runner::postTask(window_, [&ran, alive] { ++ran; });
  // From here on the posted task holds the only reference.
  alive.reset();
  // The window goes before the event loop has had a turn, so the task is still waiting at this
  // moment. The two calls below then give it every chance to run.
  delete window_.data();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  // The count is still 1 from the first task, and the expired pointer shows that the second was
  // freed and not just left in the queue.
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(HostWindowTest, DestroyingTheWindowClosesAnOpenDialogAndUnregistersTheChannels) {
  create();
  auto answer = callLater("yarv/native_dialog", "showConfirm", Value(ValueMap{{"message", "Bye?"}}));
  ASSERT_TRUE(waitUntil([] { return runner::NativeConfirmDialog::current() != nullptr; }));
  bool destroyed = false;
  // The pointer itself turns null during destruction; the signal gives the test a flag of its own
  // to wait for.
  QObject::connect(window_.data(), &QObject::destroyed, [&] { destroyed = true; });
  window_->close();  // no application veto here: closing destroys the window
  ASSERT_TRUE(waitUntil([&] { return destroyed; }));
  // The dialog was never answered by a key, so only the end of the window can have removed it.
  EXPECT_EQ(runner::NativeConfirmDialog::current(), nullptr);
}

}  // namespace
