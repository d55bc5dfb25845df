// Which manager calls the call layer may send a second time after the first one may
// have arrived. A call that creates, replies, uploads, sends a code, binds, unbinds,
// deletes, redeems or spends a one-time credential would act twice; it is repeated
// only when the request never left.

#include <functional>
#include <vector>

#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/login/login_repository.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;

// Gives calls of different result types the one shape a table row can hold. The task is taken by
// value, so it lives in this coroutine's frame until the awaited call is over, even though the
// lambda that made it has long returned.
kit::Task<bool> ended(auto task) {
  // Binding the result means a task without a value would not compile here; a row for such a call
  // needs its own wrapper.
  auto result = co_await task;
  (void)result;
  // True means only that the call came to an end. A call that ended in an error counts too, since
  // the rows judge how often the manager was reached, not what came back.
  co_return true;
}

// One manager call and its expected fate after a cut connection.
struct RepeatRow {
  // Used both to script the manager and to count arrivals, so it must be the name the manager
  // knows the call by, not the repository method's name.
  const char* rpc;
  bool mayRepeat;
  // Deferred, so that the call starts only once the row's script is in place and the counters are
  // cleared.
  std::function<kit::Task<bool>()> run;
};

// Adds the repositories under test to the joined client of the base fixture. The account and login
// repositories share the fixture's refresh and reconnect interceptors, while the feedback one is
// built from the client and its own services.
class RepeatRulesTest : public CallLayerFixture {
 protected:
  // The base must run first: it creates the client and both interceptors that the repositories are
  // built on.
  void SetUp() override {
    CallLayerFixture::SetUp();
    users = std::make_unique<app::UserRepository>(*client, refresh, reconnect);
    login = std::make_unique<app::LoginRepository>(*client, refresh, reconnect);
    app::FeedbackRepositoryServices services;
    services.maxFileSize = [] { return qint64{0}; };
    feedback = std::make_unique<app::GrpcFeedbackRepository>(*client, std::move(services));
  }
  // Reverse of the setup: the repositories go while the client still exists, before the base shuts
  // it down.
  void TearDown() override {
    feedback.reset();
    login.reset();
    users.reset();
    CallLayerFixture::TearDown();
  }
  std::unique_ptr<app::UserRepository> users;
  std::unique_ptr<app::LoginRepository> login;
  std::unique_ptr<app::GrpcFeedbackRepository> feedback;
};

// Cuts the connection on the first arrival of each call and counts how often the manager saw it. A
// newly added call belongs in this table, with false if a second arrival would act again.
TEST_F(RepeatRulesTest, OnlyCallsWithoutAnEffectAreSentAgainAfterTheConnectionBroke) {
  app::FeedbackDraft draft;
  draft.content = QStringLiteral("text");
  app::FeedbackDraft replyDraft = draft;
  replyDraft.feedbackId = QStringLiteral("fb-1");
  pb::Device::UpdateInfoReq deviceInfo;
  // The lambdas capture the drafts, the device info and the fixture by reference, so they may run
  // only inside this test body, as the loop below does.
  const std::vector<RepeatRow> rows = {
      // Reads and settings that end in the same state when sent twice.
      {"UserGet", true, [&] { return ended(users->userGet()); }},
      {"UserRename", true, [&] { return ended(users->renameUser(QStringLiteral("n"))); }},
      {"UserSetPassword", true, [&] { return ended(users->setPassword(QStringLiteral("pw"))); }},
      {"UserUpdateMfa", true, [&] { return ended(users->enableMfa()); }},
      {"UserUpdateZeroLog", true, [&] { return ended(users->updateZeroLog(true)); }},
      {"AuthGenerateTotpQrCode", true, [&] { return ended(users->mfaQRGet()); }},
      {"AuthGetPasskeyBindChallenge", true,
       [&] { return ended(users->authGetPasskeyBindChallenge(QStringLiteral("a"), QStringLiteral("d"))); }},
      {"DeviceList", true, [&] { return ended(users->getDeviceList()); }},
      {"DeviceRename", true, [&] { return ended(users->renameDevice(QStringLiteral("d"), QStringLiteral("n"))); }},
      {"DeviceUpdateInfo", true, [&] { return ended(users->deviceUpdateInfo(deviceInfo)); }},
      {"ClientListNetworks", true, [&] { return ended(users->getNetworkList()); }},
      {"GetMySpace", true, [&] { return ended(users->getMySpace()); }},
      {"InvitationPreview", true, [&] { return ended(users->invitationPreview(QStringLiteral("c"))); }},
      {"AuthFlowInit", true, [&] { return ended(login->authFlowInit({})); }},
      {"AuthFlowResume", true, [&] { return ended(login->authFlowResume()); }},
      {"AuthPasswordFlowInit", true, [&] { return ended(login->authPasswordFlowInit({.username = "a"})); }},
      {"ListFeedbacksUnderAccount", true, [&] { return ended(feedback->list()); }},
      {"GetFeedbackById", true, [&] { return ended(feedback->detail(QStringLiteral("fb-1"))); }},
      // Calls that act again when repeated.
      {"UserDelete", false, [&] { return ended(users->userDelete()); }},
      {"AuthBindTotp", false, [&] { return ended(users->mfaBind(QStringLiteral("123456"))); }},
      {"AuthUnbindTotp", false, [&] { return ended(users->mfaUnbind()); }},
      {"AuthBindEmail", false, [&] { return ended(users->bindEmail(QStringLiteral("a@b.c"), QStringLiteral("1"))); }},
      {"AuthUnbindEmail", false, [&] { return ended(users->unbindEmail()); }},
      {"AuthBindPhone", false,
       [&] { return ended(users->bindPhone(QStringLiteral("86"), QStringLiteral("1"), QStringLiteral("1"))); }},
      {"AuthUnbindPhone", false, [&] { return ended(users->unbindPhone()); }},
      {"AuthBindGoogleId", false, [&] { return ended(users->bindGoogle(QStringLiteral("t"))); }},
      {"AuthUnbindGoogleId", false, [&] { return ended(users->unbindGoogle()); }},
      {"AuthBindAppleId", false, [&] { return ended(users->bindAppleID(QStringLiteral("t"))); }},
      {"AuthUnbindAppleId", false, [&] { return ended(users->unbindAppleID()); }},
      {"AuthBindPasskey", false,
       [&] {
         return ended(users->authBindPasskey(QStringLiteral("{}"), QStringLiteral("d"), QStringLiteral("s")));
       }},
      {"AuthUnbindPasskey", false, [&] { return ended(users->authUnbindPasskey(QStringLiteral("a"), QStringLiteral("p"))); }},
      {"DeviceUnbind", false, [&] { return ended(users->unbindDevice(QStringLiteral("d"))); }},
      {"InvitationRedeem", false, [&] { return ended(users->invitationRedeem(QStringLiteral("c"))); }},
      {"AuthFlowGetChallenge", false, [&] { return ended(login->authFlowGetChallenge("ft")); }},
      {"AuthFlowVerify", false, [&] { return ended(login->authFlowVerify("ft", "", {.code = "1"})); }},
      {"AuthFlowMfaVerify", false, [&] { return ended(login->authFlowMfaVerify("1", "ft")); }},
      {"AuthFlowMfaSetupInitiate", false,
       [&] { return ended(login->authFlowMfaSetupInitiate("ft", pb::Auth::MFA_METHOD_TOTP)); }},
      {"AuthFlowMfaSetupConfirm", false, [&] { return ended(login->authFlowMfaSetupConfirm("1", "ft")); }},
      {"AuthPasswordFlowSendCode", false, [&] { return ended(login->authPasswordFlowSendCode("ft", 1)); }},
      {"AuthPasswordFlowVerify", false, [&] { return ended(login->authPasswordFlowVerify("ft", "1")); }},
      {"AuthPasswordFlowComplete", false, [&] { return ended(login->authPasswordFlowComplete("ft", "pw")); }},
      {"AuthSendCodeToEmail", false, [&] { return ended(login->authSendCodeToEmail("a@b.c")); }},
      {"AuthSendCodeToPhone", false, [&] { return ended(login->authSendCodeToPhone("1", "5550100")); }},
      {"CreateFeedback", false, [&] { return ended(feedback->submit(draft)); }},
      {"ReplyFeedback", false, [&] { return ended(feedback->reply(replyDraft)); }},
      {"DeleteFeedback", false, [&] { return ended(feedback->deleteFeedback(QStringLiteral("fb-1"))); }},
      {"UploadFile", false, [&] { return ended(feedback->uploadFile(QByteArray("png"), QStringLiteral("a.png"))); }},
  };

  for (const RepeatRow& row : rows) {
    // Names the call in a failure message, as all rows share the same assertions.
    SCOPED_TRACE(row.rpc);
    // Every row starts with a newly issued token pair and a reset refresh interceptor, whatever
    // the previous call did to the session.
    signIn();
    // A fresh connection per row: the cut of the previous row cannot fail this one.
    client->setConnected(false);
    manager->resetScripts();
    // Must come before the call is run, because the check below compares an exact total.
    manager->clearCalls();
    // Only the first arrival is dropped; a repeat gets the manager's ordinary answer.
    manager->on(row.rpc).once(Reply::dropConnection());
    // An empty result, when the pump gives up before the call ends, becomes false and stops the
    // whole test, leaving later rows unrun.
    ASSERT_TRUE(await(row.run()).value_or(false));
    // The dropped arrival counts as well: UserGet arrives, is cut and arrives again, giving 2,
    // while UserDelete stays at 1. Equality also catches a third attempt, or a call that never
    // reached the manager. A mismatch here still lets the next rows run.
    EXPECT_EQ(manager->callCount(row.rpc), row.mayRepeat ? 2u : 1u);
  }
}

}  // namespace
}  // namespace calltest
