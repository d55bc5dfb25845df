// Every user-repository operation as the manager sees it: method path, request,
// metadata, deadline, and whether the call log shows its parameters.
#include "app/shared/net/user_repository/user_repository.h"

#include <QStringList>

#include <map>

#include "app/shared/common/logging/api_logger.h"
#include "tests/support/test_manager/superset.pb.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using app::ApiResult;
using app::UserRepository;
using testmanager::RecordedCall;

// Reduces a typed result to its success flag, so calls with different payload types fit the one
// std::function type of the table. The payload is dropped here; tests that need it await the
// repository themselves. The task is taken by value and lives in the coroutine's own frame until
// the answer comes.
template <class T>
kit::Task<bool> succeeded(kit::Task<ApiResult<T>> task) {
  ApiResult<T> result = co_await task;
  co_return result.isSuccess;
}

// How a call behaves with no stored token. It matters in the second test alone: when signed in,
// both kinds are expected to send the token.
enum class Auth { token, optionalToken };

// One row of the table: how to make a call, and what must then be seen on the wire and in the log.
// The expected values are written out by hand rather than read from the repository, so a change
// there shows as a mismatch.
struct Operation {
  const char* label;
  std::function<kit::Task<bool>(UserRepository&)> run;
  // Last part of the method path. It is no unique key: enableMfa and disableMfa both go to
  // UserUpdateMfa and differ on the wire in the request's flag.
  std::string rpc;
  QString apiName;
  std::shared_ptr<google::protobuf::Message> request;
  std::chrono::milliseconds deadline;
  bool hidden;
  Auth auth = Auth::token;
};

template <class M, class Fill>
std::shared_ptr<google::protobuf::Message> message(Fill fill) {
  auto m = std::make_shared<M>();
  fill(*m);
  return m;
}
std::shared_ptr<google::protobuf::Message> empty() { return std::make_shared<pb::Empty>(); }

// Serves as the argument of deviceUpdateInfo and as the request expected from it, so the row
// passes when the message goes out unchanged.
pb::Device::UpdateInfoReq deviceInfo() {
  pb::Device::UpdateInfoReq request;
  request.set_deviceid("dev-1");
  request.set_category(7);
  request.set_type(2);
  request.set_os("windows");
  request.set_name("desk");
  return request;
}

// Builds the table anew for each caller. The first test runs it from top to bottom in one session
// and expects the same token after userDelete and userLogout as before, so these repository calls
// must leave the stored token in place.
std::vector<Operation> operations() {
  using namespace std::chrono_literals;
  // Limit of the calls that are given none here, except userLogout, which is expected to use 5 s.
  // userGet and getServiceNodeList pass their own 20 s and 3 s.
  const auto s10 = std::chrono::milliseconds(10s);
  return {
      {"userGet", [](UserRepository& r) { return succeeded(r.userGet(3, 20s)); }, "UserGet", "userGet", empty(),
       20s, false},
      {"renameUser", [](UserRepository& r) { return succeeded(r.renameUser(" 新名字 ")); }, "UserRename",
       "renameUser", message<pb::User::RenameReq>([](auto& m) { m.set_newusername(" 新名字 "); }), s10, false},
      {"setPassword", [](UserRepository& r) { return succeeded(r.setPassword("pa55")); }, "UserSetPassword",
       "userSetPassword", message<pb::User::SetPasswordReq>([](auto& m) { m.set_password("pa55"); }), s10, true},
      {"userDelete", [](UserRepository& r) { return succeeded(r.userDelete()); }, "UserDelete", "userDelete",
       empty(), s10, false},
      {"enableMfa", [](UserRepository& r) { return succeeded(r.enableMfa()); }, "UserUpdateMfa", "enableMfa",
       message<pb::User::UpdateMfaReq>([](auto& m) { m.set_enabled(true); }), s10, false},
      {"disableMfa", [](UserRepository& r) { return succeeded(r.disableMfa()); }, "UserUpdateMfa", "disableMfa",
       message<pb::User::UpdateMfaReq>([](auto& m) { m.set_enabled(false); }), s10, false},
      {"updateZeroLog", [](UserRepository& r) { return succeeded(r.updateZeroLog(true)); }, "UserUpdateZeroLog",
       "updateZeroLog", message<pb::User::UpdateZeroLogReq>([](auto& m) { m.set_enabled(true); }), s10, false},
      {"userLogout", [](UserRepository& r) { return succeeded(r.userLogout()); }, "AuthLogout", "userLogout",
       empty(), 5s, false},
      {"authRequestCascadeToken", [](UserRepository& r) { return succeeded(r.authRequestCascadeToken()); },
       "AuthRequestCascadeToken", "authRequestCascadeToken", empty(), s10, true},
      {"mfaQRGet", [](UserRepository& r) { return succeeded(r.mfaQRGet()); }, "AuthGenerateTotpQrCode", "mfaGetQR",
       empty(), s10, false},
      {"mfaBind", [](UserRepository& r) { return succeeded(r.mfaBind("123456")); }, "AuthBindTotp", "mfaBind",
       message<pb::Auth::BindTotp>([](auto& m) { m.set_code("123456"); }), s10, true},
      {"mfaUnbind", [](UserRepository& r) { return succeeded(r.mfaUnbind()); }, "AuthUnbindTotp", "mfaUnbind",
       empty(), s10, true},
      {"bindEmail", [](UserRepository& r) { return succeeded(r.bindEmail("a@example.com", "4321")); },
       "AuthBindEmail", "bindEmail", message<pb::Auth::BindEmail>([](auto& m) {
         m.set_email("a@example.com");
         m.set_code("4321");
       }),
       s10, true},
      {"unbindEmail", [](UserRepository& r) { return succeeded(r.unbindEmail()); }, "AuthUnbindEmail",
       "unbindEmail", empty(), s10, false},
      {"bindPhone", [](UserRepository& r) { return succeeded(r.bindPhone("+86", "13800000000", "9999")); },
       "AuthBindPhone", "bindPhone", message<pb::Auth::BindPhone>([](auto& m) {
         m.mutable_phone()->set_countrycode("+86");
         m.mutable_phone()->set_number("13800000000");
         m.set_code("9999");
       }),
       s10, true},
      {"unbindPhone", [](UserRepository& r) { return succeeded(r.unbindPhone()); }, "AuthUnbindPhone",
       "unbindPhone", empty(), s10, false},
      {"bindGoogle", [](UserRepository& r) { return succeeded(r.bindGoogle("g-token")); }, "AuthBindGoogleId",
       "bindGoogle", message<pb::Auth::BindGoogle>([](auto& m) { m.set_idtoken("g-token"); }), s10, true},
      {"unbindGoogle", [](UserRepository& r) { return succeeded(r.unbindGoogle()); }, "AuthUnbindGoogleId",
       "unbindGoogle", empty(), s10, false},
      {"bindAppleID", [](UserRepository& r) { return succeeded(r.bindAppleID("a-token")); }, "AuthBindAppleId",
       "bindAppleId", message<pb::Auth::BindApple>([](auto& m) { m.set_idtoken("a-token"); }), s10, true},
      {"unbindAppleID", [](UserRepository& r) { return succeeded(r.unbindAppleID()); }, "AuthUnbindAppleId",
       "unbindAppleId", empty(), s10, false},
      {"authGetPasskeyBindChallenge",
       [](UserRepository& r) { return succeeded(r.authGetPasskeyBindChallenge("acct-1", "example.com")); },
       "AuthGetPasskeyBindChallenge", "authGetPasskeyBindChallenge", message<pb::Auth::PasskeyDomain>([](auto& m) {
         // The call takes the account first and the domain second. Setting the fields by name
         // catches an exchange of the two strings, which the compiler could not.
         m.set_domain("example.com");
         m.set_accountid("acct-1");
       }),
       s10, false},
      {"authBindPasskey",
       [](UserRepository& r) { return succeeded(r.authBindPasskey("{\"id\":\"c\"}", "example.com", "sess-1")); },
       "AuthBindPasskey", "authBindPasskey", message<pb::Auth::BindPasskey>([](auto& m) {
         m.set_domain("example.com");
         m.set_sessionid("sess-1");
         m.set_data("{\"id\":\"c\"}");
       }),
       s10, true},
      {"authUnbindPasskey", [](UserRepository& r) { return succeeded(r.authUnbindPasskey("acct-1", "pk-1")); },
       "AuthUnbindPasskey", "authUnbindPasskey", message<pb::Auth::UnbindPasskey>([](auto& m) {
         m.set_accountid("acct-1");
         m.set_passkeyid("pk-1");
       }),
       s10, false},
      {"getDeviceList", [](UserRepository& r) { return succeeded(r.getDeviceList()); }, "DeviceList",
       "getDeviceList", empty(), s10, false},
      {"renameDevice", [](UserRepository& r) { return succeeded(r.renameDevice("dev-1", "Desk")); },
       "DeviceRename", "renameDevice", message<pb::Device::RenameReq>([](auto& m) {
         m.set_deviceid("dev-1");
         m.set_newname("Desk");
       }),
       s10, false},
      {"unbindDevice", [](UserRepository& r) { return succeeded(r.unbindDevice("dev-2")); }, "DeviceUnbind",
       "unbindDevice", message<pb::Device::UnbindReq>([](auto& m) { m.set_deviceid("dev-2"); }), s10, false},
      {"deviceUpdateInfo", [](UserRepository& r) { return succeeded(r.deviceUpdateInfo(deviceInfo())); },
       "DeviceUpdateInfo", "deviceUpdateInfo", std::make_shared<pb::Device::UpdateInfoReq>(deviceInfo()), s10,
       false},
      {"getNetworkList", [](UserRepository& r) { return succeeded(r.getNetworkList()); }, "ClientListNetworks",
       "getNetworkList", empty(), s10, false},
      {"getServiceNodeList", [](UserRepository& r) { return succeeded(r.getServiceNodeList("net-1", 0, 3s)); },
       "ClientListServiceNodes", "getSNList", message<pb::Network::Id>([](auto& m) { m.set_id("net-1"); }), 3s,
       false},
      {"getMySpace", [](UserRepository& r) { return succeeded(r.getMySpace()); }, "GetMySpace", "getMySpace",
       empty(), s10, false},
      {"invitationPreview", [](UserRepository& r) { return succeeded(r.invitationPreview("INV-1")); },
       "InvitationPreview", "invitationPreview", message<pb::Invitation::Code>([](auto& m) { m.set_code("INV-1"); }),
       s10, true, Auth::optionalToken},
      {"invitationRedeem", [](UserRepository& r) { return succeeded(r.invitationRedeem("INV-1")); },
       "InvitationRedeem", "invitationRedeem", message<pb::Invitation::Code>([](auto& m) { m.set_code("INV-1"); }),
       s10, true},
      {"campaignListActive", [](UserRepository& r) { return succeeded(r.campaignListActive()); },
       "CampaignListActive", "campaignListActive", empty(), s10, true, Auth::optionalToken},
  };
}

class UserRepositoryTest : public CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    // The logger is shared state outside the fixture, and this one captures the fixture's address,
    // so TearDown has to replace it before the fixture goes away.
    app::apiLogger() = app::ApiLogger([this](const QString& line, app::LogLevel, app::LogTarget, const QString&) {
      logLines << line;
    });
  }
  void TearDown() override {
    app::apiLogger() = app::ApiLogger();
    CallLayerFixture::TearDown();
  }

  // The repository lives on this stack frame and the task uses it by reference, so the task is
  // awaited before returning. The optional keeps a missing result apart from a false one.
  std::optional<bool> run(const Operation& op) {
    UserRepository repository(*client);
    return await(op.run(repository));
  }

  QStringList logLines;
};

TEST_F(UserRepositoryTest, EveryOperationAsTheManagerSeesIt) {
  signIn();
  const std::string token = app::UserLoginStorage::getAccessToken().toStdString();
  const auto table = operations();
  // Guards against rows lost in an edit; adding an operation means raising this number.
  ASSERT_EQ(table.size(), 33u);
  for (const auto& op : table) {
    SCOPED_TRACE(op.label);
    // Both records are emptied per row, because the checks below read the first call and the
    // joined log as belonging to this row alone.
    manager->clearCalls();
    logLines.clear();
    ASSERT_EQ(run(op), std::optional(true));

    // One call in total: neither a retry nor a token refresh may have gone out. It also makes the
    // index below valid.
    ASSERT_EQ(manager->callCount(), 1u);
    const RecordedCall call = manager->calls()[0];
    EXPECT_EQ(call.path, "/manager.v25.client.YarvClient/" + op.rpc);
    ASSERT_EQ(call.requests.size(), 1u);
    // Comparing serialised bytes works for messages held by their base class, and the order in
    // which the setters ran does not matter.
    EXPECT_EQ(call.requests[0]->SerializeAsString(), op.request->SerializeAsString());
    EXPECT_EQ(call.authorization(), token);
    ASSERT_TRUE(call.timeoutAtArrival());
    // What arrives is the time left, so it shrinks on the way. For a 10 s limit the accepted range
    // is above 8 s and up to 10.5 s; for userLogout it is above 3 s and up to 5.5 s, which a 10 s
    // limit would fail.
    EXPECT_LE(*call.timeoutAtArrival(), op.deadline + std::chrono::milliseconds(500));
    EXPECT_GT(*call.timeoutAtArrival(), op.deadline - std::chrono::milliseconds(2000));

    // The call log names the call by its API name and shows or hides its parameters.
    const QString joined = logLines.join('\n');
    // The space and the bar around the name force a match of the whole name, not of part of a
    // longer one.
    EXPECT_TRUE(joined.contains(" " + op.apiName + " | ")) << joined.toStdString();
    // Comparing with the flag checks both ways: the marker for hidden parameters must appear in
    // hidden rows and must be absent from the others. The next line does the same for the
    // response.
    EXPECT_EQ(joined.contains(QStringLiteral("参数已隐藏")), op.hidden) << joined.toStdString();
    EXPECT_EQ(joined.contains(QStringLiteral("响应已隐藏")), op.hidden) << joined.toStdString();
  }
}

TEST_F(UserRepositoryTest, WithoutATokenOptionalCallsSendNoMetadataAndLogoutSendsAnEmptyOne) {
  // Nobody is signed in here, so the manager has to answer requests that carry no valid token.
  manager->setSessionChecks(false);
  for (const auto& op : operations()) {
    const std::string label = op.label;
    if (op.auth != Auth::optionalToken && label != "userLogout") {
      continue;
    }
    SCOPED_TRACE(label);
    manager->clearCalls();
    ASSERT_EQ(run(op), std::optional(true));
    ASSERT_EQ(manager->callCount(), 1u);
    const RecordedCall call = manager->calls()[0];
    if (label == "userLogout") {
      // An empty value is not the same as no value: the key is present with nothing in it, while
      // the other calls leave the key out.
      EXPECT_EQ(call.authorization(), std::optional<std::string>(""));
      EXPECT_LE(*call.timeoutAtArrival(), std::chrono::milliseconds(5500));
    } else {
      EXPECT_EQ(call.authorization(), std::nullopt);
      EXPECT_EQ(call.metadataValue("authorization"), std::nullopt);
    }
  }
}

TEST_F(UserRepositoryTest, RetryAfterATokenRefreshCarriesTheNewToken) {
  signIn();
  const std::string oldToken = app::UserLoginStorage::getAccessToken().toStdString();
  // Expires the token at the manager only. The client still stores it and sends it once more,
  // which is what triggers the refresh.
  manager->sessions().expireAccess(oldToken);
  UserRepository repository(*client);
  const auto result = await(repository.getDeviceList());
  ASSERT_TRUE(result && result->isSuccess);
  const auto calls = manager->calls("DeviceList");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), oldToken);
  EXPECT_NE(calls[1].authorization(), oldToken);
  EXPECT_EQ(calls[1].authorization(), app::UserLoginStorage::getAccessToken().toStdString());
}

TEST_F(UserRepositoryTest, AnswersKeepOnlyWhatThisClientDefines) {
  signIn();
  // A message of another, wider type answers the call. Protobuf keeps fields it does not know when
  // parsing, so an empty unknown set at the end shows that they were removed on the way.
  orbelan::test::superset::User::Info richer;
  richer.set_username("ada");
  richer.set_avatarurl("https://example.com/a.png");
  richer.set_quotabytes(5);
  manager->on("UserGet").once(testmanager::Reply::answer(richer));
  UserRepository repository(*client);
  const auto result = await(repository.userGet());
  ASSERT_TRUE(result && result->isSuccess);
  EXPECT_EQ(result->data->username(), "ada");
  EXPECT_TRUE(result->data->GetReflection()->GetUnknownFields(*result->data).empty());
}

TEST_F(UserRepositoryTest, RetryCountsPerOperation) {
  signIn();
  // A failure the retry rules repeat, answered by the manager (so the request did arrive).
  const auto retryable = testmanager::Reply::status(grpc::StatusCode::INTERNAL, "ldap result code 200");
  // Attempts in total, the first one included: a caller asking userGet for 3 retries gives 4
  // requests. Keys must equal the labels of the table, as rows not found here are skipped.
  const std::map<std::string, size_t> attempts = {
      {"userGet", 4},            // the caller's 3
      {"getServiceNodeList", 1},  // the caller's 0
      {"getNetworkList", 3},     {"invitationRedeem", 1}, {"campaignListActive", 1}, {"renameUser", 2},
      {"getDeviceList", 2},      {"updateZeroLog", 2},
      // Repeating these would act twice: they go once when the manager may have seen them.
      {"bindEmail", 1},          {"mfaBind", 1},          {"unbindDevice", 1},     {"userDelete", 1},
  };
  for (const auto& op : operations()) {
    const auto expected = attempts.find(op.label);
    if (expected == attempts.end()) continue;
    SCOPED_TRACE(op.label);
    // Clears the failure scripted for the row before, so each operation meets its own script
    // alone.
    manager->resetScripts();
    manager->on(op.rpc).reply(retryable);
    manager->clearCalls();
    ASSERT_EQ(run(op), std::optional(false));
    EXPECT_EQ(manager->callCount(op.rpc), expected->second);
  }
}

}  // namespace
}  // namespace calltest
