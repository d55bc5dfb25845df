/*
 * Drives the process-wide MFA gatekeeper on virtual time, with a scripted manager answer and a
 * scripted page. An error code goes in through handleErrorCode; for the MFA code the gatekeeper
 * runs the flow resume, picks setup or verify from the answer and the account facts, stores the
 * pending gate and calls the presenter. The tests then read the resume count, the pages shown, the
 * stored gate and the log. Gatekeeper and logout state outlive a single test, so the fixture
 * resets both before and after each one.
 */
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"

#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/logout/logout_locker.h"
#include "tests/app/shared/net/repository/call_layer_doubles.h"
#include "tests/support/kit/virtual_loop.h"

namespace calltest {
namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;
using app::ApiResult;
using app::ForcedMfaMode;
using app::MfaGatekeeper;

// Both parameters are taken by value, so the coroutine owns them while it is suspended. The result
// that comes back is the one passed at the start, even if the test changes its own copy during the
// wait.
kit::Task<ApiResult<pb::Auth_FlowResult>> resumeAfter(kit::Duration wait, ApiResult<pb::Auth_FlowResult> result) {
  auto delay = kit::processClock().delay(wait);
  co_await delay;
  co_return result;
}

kit::Task<void> closeAfter(kit::Duration wait) {
  auto delay = kit::processClock().delay(wait);
  co_await delay;
}

// Fixed account facts for one test. An empty id stands for an account that has not been loaded
// yet.
class Facts : public app::MfaAccountFacts {
 public:
  Facts(QString id, bool ownMethod) : id_(std::move(id)), own_(ownMethod) {}
  QString accountId() const override { return id_; }
  bool hasOwnMfaMethod() const override { return own_; }

 private:
  QString id_;
  bool own_;
};

// With no methods given the list stays empty, which the mode rules treat differently from a usable
// method.
pb::Auth_FlowResult flow(pb::Auth_LoginFlowState state, std::vector<pb::Auth_MfaMethod> methods = {}) {
  pb::Auth_FlowResult result;
  result.set_state(state);
  for (auto method : methods) result.add_availablemfamethods()->set_method(method);
  return result;
}

// By default the resume takes one second and the page stays open for five, so a gate that opens is
// busy for six seconds in total. The tests advance the clock by amounts chosen around these two
// steps.
class MfaGatekeeperTest : public ::testing::Test {
 protected:
  // The gate is a singleton and may still hold state from an earlier test, so it is reset before
  // the new callbacks are installed.
  MfaGatekeeperTest() {
    app::BaseLogoutHandler::resetProcessState();
    gate.reset();
    // The answer is read when the resume runs, not here, so a test can still replace it after the
    // fixture is built.
    gate.setFlowResume([this] {
      ++resumes;
      return resumeAfter(1s, answer);
    });
    gate.setPresenter([this](ForcedMfaMode mode) {
      shown.push_back(mode);
      return closeAfter(5s);
    });
    handler = std::make_unique<RecordingLogoutHandler>(instantRemovalServices());
    app::BaseLogoutHandler::setGlobalInstance(handler.get());
  }
  // A destructor body runs before the members are destroyed, so the gate and the logout state are
  // reset while the loop, the storage and the handler that the callbacks refer to still exist.
  ~MfaGatekeeperTest() override {
    gate.reset();
    app::BaseLogoutHandler::resetProcessState();
  }

  // Declared first and therefore destroyed last, after the members that may still use its clock.
  testsupport::VirtualLoop loop;
  StorageScope storage;
  LogRecorder logs;
  MfaGatekeeper& gate = MfaGatekeeper::instance();
  ApiResult<pb::Auth_FlowResult> answer =
      ApiResult<pb::Auth_FlowResult>::success(flow(pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_SETUP));
  int resumes = 0;
  std::vector<ForcedMfaMode> shown;
  std::unique_ptr<RecordingLogoutHandler> handler;
};

TEST_F(MfaGatekeeperTest, ParallelGateCodesOpenOneGate) {
  // The three calls are started without waiting for one another, so the second and third arrive
  // while the first is still asking the manager. The tasks are kept in locals until the test ends.
  auto a = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  auto b = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  auto c = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  // One second is just enough for the resume to answer and the page to open. The page is still
  // showing, and the pending gate is already stored.
  loop.advance(1s);
  EXPECT_EQ(resumes, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], ForcedMfaMode::setup);
  EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QStringLiteral("setup"));
  // The page closes after its five seconds, which ends the handling but does not clear the stored
  // gate. Only clearPending does that, and the next code then asks the manager a second time.
  loop.advance(5s);
  EXPECT_FALSE(gate.isHandling());
  // Still pending: another code opens nothing until the page clears it.
  auto d = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(10s);
  EXPECT_EQ(resumes, 1);
  QCoro::waitFor(gate.clearPending());  // waits for the store file
  auto e = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(10s);
  EXPECT_EQ(resumes, 2);
  EXPECT_EQ(shown.size(), 2u);
}

struct ModeCase {
  const char* name;
  pb::Auth_LoginFlowState state;
  std::vector<pb::Auth_MfaMethod> methods;
  // Without a value no facts are installed at all, which is a different case from facts with an
  // empty account id.
  std::optional<std::pair<QString, bool>> facts;  // account id, own method
  // No value means that no page may open and no pending gate may be stored.
  std::optional<ForcedMfaMode> mode;
};

class ModeRules : public MfaGatekeeperTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeRules, FlowStateAndAccountChooseThePage) {
  const ModeCase& c = GetParam();
  answer = ApiResult<pb::Auth_FlowResult>::success(flow(c.state, c.methods));
  if (c.facts) gate.setAccountFacts(std::make_shared<Facts>(c.facts->first, c.facts->second));
  auto handling = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  // Ten seconds covers the one second of the resume and the five of the page, so the gate must be
  // idle afterwards whether or not a page opened.
  loop.advance(10s);
  if (c.mode) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], *c.mode);
  } else {
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QString());
  }
  EXPECT_FALSE(gate.isHandling());
}

const auto kTotp = pb::Auth_MfaMethod_MFA_METHOD_TOTP;
const auto kNone = pb::Auth_MfaMethod_MFA_METHOD_UNSPECIFIED;

// A verify state leads to the verify page only if a usable method is listed: an empty list or a
// lone unspecified entry turns it into setup. A loaded account without a method of its own also
// gets setup, even though TOTP is listed. With an empty account id the same "no own method" fact
// is not counted, and verify stays.
INSTANTIATE_TEST_SUITE_P(
    Mfa, ModeRules,
    ::testing::Values(
        ModeCase{"setupState", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_SETUP, {}, {}, ForcedMfaMode::setup},
        ModeCase{"verifyWithMethods", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {kTotp}, {}, ForcedMfaMode::verify},
        ModeCase{"verifyWithoutMethods", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {}, {}, ForcedMfaMode::setup},
        ModeCase{"verifyWithOnlyUnspecified", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {kNone}, {},
                 ForcedMfaMode::setup},
        ModeCase{"verifyForAccountWithoutOwnMethod", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {kTotp},
                 std::make_pair(QStringLiteral("acct-1"), false), ForcedMfaMode::setup},
        ModeCase{"verifyForAccountWithOwnMethod", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {kTotp},
                 std::make_pair(QStringLiteral("acct-1"), true), ForcedMfaMode::verify},
        ModeCase{"verifyBeforeAccountLoaded", pb::Auth_LoginFlowState_LOGIN_FLOW_MFA_VERIFY, {kTotp},
                 std::make_pair(QString(), false), ForcedMfaMode::verify},
        ModeCase{"authenticatedOpensNothing", pb::Auth_LoginFlowState_LOGIN_FLOW_AUTHENTICATED, {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure has to end the handling as well; otherwise the gate would stay busy and block later
// codes.
TEST_F(MfaGatekeeperTest, AFailedResumeOpensNothingAndSaysWhy) {
  answer = ApiResult<pb::Auth_FlowResult>::failure(QStringLiteral("x"), std::nullopt,
                                                   QStringLiteral("shared.auth.token_revoked"));
  auto handling = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(10s);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(gate.isHandling());
  EXPECT_TRUE(logs.has(QStringLiteral("MFA gate flowResume failed contractErrorCode=")));
}

TEST_F(MfaGatekeeperTest, NoGateOpensDuringOrShortlyAfterALogout) {
  // Each logout step now takes a second, so the first code arrives while the logout is still
  // running.
  handler->stepDelay = 1s;
  auto loggingOut = handler->performLogout(std::nullopt, app::LogoutType::autoLoginFailed);
  auto during = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(2s);
  // Two seconds later the gate still refuses. The ten seconds that follow let this period pass, so
  // the next code does reach the manager.
  auto shortlyAfter = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(10s);
  EXPECT_EQ(resumes, 0);
  // A logout that starts while the manager is asked also closes the gate.
  auto asked = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  // The resume is already waiting for its one-second answer when this logout starts. The count
  // therefore goes to one, but the answer must not open a page.
  auto again = handler->performLogout(std::nullopt, app::LogoutType::autoLoginFailed);
  loop.advance(10s);
  EXPECT_EQ(resumes, 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(gate.isHandling());
}

TEST_F(MfaGatekeeperTest, OtherCodesAndAMissingPresenterOpenNothing) {
  auto other = gate.handleErrorCode(QStringLiteral("shared.auth.token_revoked"));
  loop.advance(10s);
  EXPECT_EQ(resumes, 0);
  // The presenter is needed only after the manager has answered, so the resume still runs once.
  // Because no page could be shown, no pending gate may remain, or the next start would end the
  // session for a page nobody saw.
  gate.setPresenter({});
  auto missing = gate.handleErrorCode(QStringLiteral("shared.auth.mfa.needed"));
  loop.advance(10s);
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QString());
  EXPECT_TRUE(logs.has(QStringLiteral("MFA gate presenter missing for ForcedMfaMode.setup")));
}

// A stored gate together with a token means the last run ended before the MFA step was done. The
// session is ended with the token-expired message, and the gate is cleared.
TEST_F(MfaGatekeeperTest, APendingGateAtStartUpEndsTheSession) {
  app::UserLoginStorage::setPendingMfaGate(QStringLiteral("verify"));
  app::UserLoginStorage::setAccessToken(QStringLiteral("at-1"));
  QCoro::waitFor(gate.logoutIfPendingOnStartup());  // waits for the store file
  EXPECT_EQ(handler->performed(), 1);
  EXPECT_TRUE(handler->steps.contains(QStringLiteral("message LogoutReason.tokenExpired ok")));
  EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QString());
}

// The start-up logout needs both a token and a known gate text. First the token is missing and the
// stored gate must survive; then the token is there but "later" names no mode.
TEST_F(MfaGatekeeperTest, APendingGateWithoutATokenStaysAndNothingRuns) {
  app::UserLoginStorage::setPendingMfaGate(QStringLiteral("setup"));
  QCoro::waitFor(gate.logoutIfPendingOnStartup());  // waits for the store file
  EXPECT_EQ(handler->performed(), 0);
  EXPECT_EQ(app::UserLoginStorage::getPendingMfaGate(), QStringLiteral("setup"));
  // An unknown stored text is no gate either.
  app::UserLoginStorage::setPendingMfaGate(QStringLiteral("later"));
  app::UserLoginStorage::setAccessToken(QStringLiteral("at-1"));
  QCoro::waitFor(gate.logoutIfPendingOnStartup());  // waits for the store file
  EXPECT_EQ(handler->performed(), 0);
}

}  // namespace
}  // namespace calltest
