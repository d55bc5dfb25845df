// Toasts on virtual time: silent and identified scopes carried by overlapping calls,
// the 800 ms check-network throttle and the tunnel's suppression.
#include <gtest/gtest.h>

#include "app/kit/future.h"
#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/net/errors/failure_mapping.h"
#include "recording_toast_sink.h"
#include "tests/support/kit/virtual_loop.h"

namespace neterrors {
namespace {

using namespace std::chrono_literals;

// Also used to tell this toast from others: the table test below treats a toast with a different
// text as the internal error one.
const QString kCheckNetwork = QStringLiteral("Please check whether the network is working.");

class ErrorToastsTest : public ::testing::Test {
 protected:
  // The stored language is set before startLanguage runs, so the English texts expected below do
  // not depend on the machine's own locale.
  void SetUp() override {
    i18n::setLanguageHost(&host);
    host.stored = "en";
    i18n::startLanguage(host, i18n::translator());
  }
  void TearDown() override { i18n::setLanguageHost(nullptr); }

  // Time from the start of the test to the toast with this index. An index out of range throws and
  // does not read past the end.
  kit::Duration at(std::size_t i) const { return sink.toasts.at(i).at - start; }

  testsupport::VirtualLoop loop;
  i18n::MemoryLanguageHost host;
  testing::RecordingToastSink sink;
  // Members are initialised in declaration order, so the loop has to stay above this one.
  kit::MonoTime start = loop.now();
};

// A manager call that fails after `wait`, mapped with the context it was given.
kit::Task<QString> failingCall(CallContext context, kit::Duration wait, CallFailure failure) {
  // Waits on the process clock, which the tests move through the virtual loop, so 300 ms costs no
  // real time. The context is a by-value parameter and is kept in the coroutine across the wait.
  auto delay = kit::processClock().delay(wait);
  co_await delay;
  co_return mapFailure(failure, QStringLiteral("listDevices"), context).message;
}

// The three tasks are already running when they get here, so awaiting them one after another does
// not put their delays in sequence. The returned 3 only shows that the end was reached.
kit::Task<int> awaitAll(kit::Task<QString> a, kit::Task<QString> b, kit::Task<QString> c) {
  co_await a;
  co_await b;
  co_await c;
  co_return 3;
}

// Three calls with different contexts overlap and finish in reverse order of starting. If the
// scope were kept in shared state, a later start would change the context of an earlier call.
// Instead the plain call shows at 100 ms without an identifier, the account one at 200 ms with its
// identifier, and the silent one at 300 ms not at all.
TEST_F(ErrorToastsTest, OverlappingCallsKeepTheirOwnScopes) {
  const CallFailure internal = CallFailure::grpc(13, "boom");
  const CallContext outer;
  // Started in this order, finishing in the opposite one.
  auto silent = runSilently(outer, [&](CallContext c) { return failingCall(c, 300ms, internal); });
  auto account = runWithErrorToastSemanticsIdentifier(
      outer, [&](CallContext c) { return failingCall(c, 200ms, internal); });
  auto plain = failingCall(outer, 100ms, internal);
  ASSERT_EQ(loop.run(awaitAll(std::move(silent), std::move(account), std::move(plain))), 3);

  ASSERT_EQ(sink.toasts.size(), 2u);
  EXPECT_FALSE(sink.toasts[0].semanticsId);
  EXPECT_EQ(at(0), 100ms);
  EXPECT_EQ(sink.toasts[1].semanticsId, QStringLiteral("account.error.toast"));
  EXPECT_EQ(at(1), 200ms);
  // A silent scope nested in an identified one stays silent and keeps the identifier.
  const CallContext nested = runWithErrorToastSemanticsIdentifier(
      outer, [](CallContext c) { return runSilently(c, [](CallContext inner) { return inner; }); });
  EXPECT_TRUE(nested.silent);
  EXPECT_EQ(nested.errorToastId, QStringLiteral("account.error.toast"));
}

// The failures fall at 0, 79, 158 and so on up to 711 ms, all inside the 800 ms window opened by
// the first. After the loop the clock stands at 790 ms, so 10 ms more reaches exactly 800, where
// the next toast is allowed. That one comes from a different kind of failure and shares the same
// window.
TEST_F(ErrorToastsTest, TenNetworkFailuresWithin800msShowOneToast) {
  for (int i = 0; i < 10; ++i) {
    mapFailure(CallFailure::grpc(14, "unavailable"), "a", {});
    loop.advance(79ms);
  }
  loop.drain();
  ASSERT_EQ(sink.toasts.size(), 1u);
  EXPECT_EQ(sink.toasts[0].text, kCheckNetwork);
  // 800 ms after the first one the next is allowed.
  loop.advance(800ms - 790ms);
  mapFailure(CallFailure::other("Connection refused"), "a", CallContext{}.withAccountErrorToastId());
  loop.drain();
  ASSERT_EQ(sink.toasts.size(), 2u);
  EXPECT_EQ(at(1), 800ms);
  EXPECT_EQ(sink.toasts[1].semanticsId, QStringLiteral("account.error.toast"));
}

// True means the toast was accepted, not that it is already visible. It reaches the sink only when
// the loop runs, so tests must drain before they count.
TEST_F(ErrorToastsTest, CheckNetworkShowsAfterTheCurrentTurn) {
  EXPECT_TRUE(ErrorToasts::maybeShowCheckNetworkToast({}));
  EXPECT_TRUE(sink.toasts.empty());
  loop.drain();
  EXPECT_EQ(sink.toasts.size(), 1u);
}

TEST_F(ErrorToastsTest, WhichFailuresAskForTheCheckNetworkToast) {
  struct Case {
    CallFailure failure;
    bool checkNetwork;
    bool internal;
  };
  // Status 14 asks for the toast even when the message is a readable envelope. Status 2 depends on
  // the wording, and "CONNECTION RESET" in capitals still counts. The last row asks for neither
  // toast.
  const Case cases[] = {
      {CallFailure::grpc(14, R"({"code":"shared.account.disabled"})"), true, false},
      {CallFailure::grpc(4, "slow"), true, false},
      {CallFailure::grpc(2, "Failed host lookup: 'manager'"), true, false},
      {CallFailure::grpc(2, "read: CONNECTION RESET by peer"), true, false},
      {CallFailure::grpc(2, "bad things"), false, true},
      {CallFailure::timeout("TimeoutException after 0:00:30"), true, false},
      {CallFailure::other("Blocked by CORS policy"), true, false},
      {CallFailure::other("FormatException"), false, false},
  };
  for (const auto& c : cases) {
    // No virtual time is advanced between the rows, so without this reset the throttle opened by
    // one row would swallow the toast of the next.
    ErrorToasts::reset();
    sink.toasts.clear();
    mapFailure(c.failure, "a", {});
    loop.drain();
    const bool sawCheck = !sink.toasts.empty() && sink.toasts[0].text == kCheckNetwork;
    const bool sawInternal = !sink.toasts.empty() && !sawCheck;
    EXPECT_EQ(sawCheck, c.checkNetwork) << c.failure.printed.toStdString() << c.failure.statusMessage.value_or("").toStdString();
    EXPECT_EQ(sawInternal, c.internal) << c.failure.statusMessage.value_or("").toStdString();
  }
}

TEST_F(ErrorToastsTest, SilentAndTunnelChangesSuppressTheCheckNetworkToast) {
  using Phase = ErrorToasts::TunnelPhase;
  Phase phase = Phase::connecting;
  // The callback reads the local by reference, so changing the variable changes the phase for the
  // next attempt without registering again.
  ErrorToasts::suppressWhileTunnelChanges([&] { return phase; });
  for (Phase changing : {Phase::connecting, Phase::reconnecting, Phase::disconnecting}) {
    phase = changing;
    EXPECT_FALSE(ErrorToasts::maybeShowCheckNetworkToast({}));
  }
  EXPECT_FALSE(ErrorToasts::maybeShowCheckNetworkToast(CallContext{}.silently()));
  // Suppressed attempts do not start the 800 ms window.
  phase = Phase::connected;
  EXPECT_TRUE(ErrorToasts::maybeShowCheckNetworkToast({}));
  // 900 ms is past the 800 ms window, so the next result depends on the phase alone and not on the
  // throttle.
  loop.advance(900ms);
  phase = Phase::disconnected;
  EXPECT_TRUE(ErrorToasts::maybeShowCheckNetworkToast({}));
  loop.advance(900ms);
  ErrorToasts::clearCheckNetworkSuppression();
  phase = Phase::connecting;
  // Connecting suppressed the toast at the top of this test; after the suppression is cleared it
  // no longer does. This is the third accepted attempt, matching the three toasts counted below.
  EXPECT_TRUE(ErrorToasts::maybeShowCheckNetworkToast({}));
  loop.drain();
  EXPECT_EQ(sink.toasts.size(), 3u);
}

// Silence affects only the display. The mapped message is still returned to the caller for an
// envelope, and neither the envelope nor the raw internal failure reaches the sink.
TEST_F(ErrorToastsTest, SilentScopeShowsNoEnvelopeOrInternalToast) {
  const CallContext silent = CallContext{}.silently();
  const auto outcome = mapFailure(CallFailure::grpc(9, R"({"code":"shared.account.disabled"})"), "a", silent);
  mapFailure(CallFailure::grpc(13, "boom"), "a", silent);
  loop.drain();
  EXPECT_EQ(outcome.message, QStringLiteral("Account disabled."));
  EXPECT_TRUE(sink.toasts.empty());
}

}  // namespace
}  // namespace neterrors
