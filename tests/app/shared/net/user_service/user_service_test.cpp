/*
 * Runs the user service against a scripted manager and checks what was sent, what the user model
 * and login store then hold, and what the caller was told. Tests script answers by method name,
 * start service calls, and either wait for one directly or keep several running while they
 * complete fake sign-ins or expire tokens. The first fixture leaves the repository without its own
 * refresh, so refreshes counted there come from the service. The second fixture, near the end,
 * restores that layer and runs one table of session outcomes through both.
 */
#include "app/shared/net/user_service/user_service.h"

#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/kit/locator.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/net/device/device_service.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"
#include "tests/app/shared/net/user_service/qr_fixture.h"
#include "tests/support/fake_sign_in_providers.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
namespace keys = app::storage_keys;
using app::ApiResult;
using testmanager::Reply;

template <typename T>
kit::Task<T> awaitShared(kit::SharedFuture<T> future) {
  T value = co_await future;
  co_return value;
}

using FakeGoogle = testsupport::FakeGoogleSignIn;
using FakeApple = testsupport::FakeAppleSignIn;

// An answer with a value for each field the first test checks in the model. Tests that need a
// variation change a copy, such as another username to tell two answers apart.
pb::User::Info fullInfo() {
  pb::User::Info info;
  info.set_username("ada");
  info.set_accountid("acct-1");
  info.set_displayname("Ada L");
  info.set_email("ada@example.org");
  info.mutable_phone()->set_countrycode("+86");
  info.mutable_phone()->set_number("13800138000");
  info.set_totp(true);
  info.set_mfaenabled(true);
  info.set_zerologenabled(true);
  info.set_allowzerolog(true);
  info.set_allowrename(false);
  info.set_haspassword(false);
  info.mutable_apple()->set_bound(true);
  info.mutable_access()->set_trafficused(1536);
  return info;
}

// Collects what onFailure was told, one entry per call, so a test sees both the value and how
// often it was called. True means an auth failure. The hook holds the log's address: the log must
// outlive the request it is given to.
struct FailureLog {
  std::vector<bool> calls;
  std::function<void(bool)> hook() {
    return [this](bool auth) { calls.push_back(auth); };
  }
};

class UserServiceTest : public CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    signIn();
    userModel = std::make_unique<app::UserModel>();
    // The call layer's own refresh stays out, so each test sees the service's retry alone.
    repository = std::make_unique<app::UserRepository>(*client, nullptr, nullptr);
    google = std::make_shared<FakeGoogle>();
    apple = std::make_shared<FakeApple>();
    app::UserServiceHooks hooks;
    hooks.google = google;
    hooks.apple = apple;
    hooks.updatePasskeyUserNames = [this] { ++passkeyNameUpdates; };
    // Not a coroutine itself: it records the switch when called and returns an empty task, so the
    // entry does not wait for the task to be awaited.
    hooks.setLoggingEnabled = [this](bool enabled, QString accountId) -> kit::Task<void> {
      loggingSwitches.emplace_back(enabled, accountId);
      return done();
    };
    hooks.refreshTokenForAuthFailure = [this]() -> kit::Task<bool> {
      // Counts requests made by the service, then goes through the real refresh. The manager's
      // refreshCount() counts those that got there, so the two can be compared.
      ++refreshRequests;
      return app::TokenRefreshInterceptor::shared(*client)->refreshTokenForAuthFailure();
    };
    // Model and repository are handed over by reference, so they are built before the service and
    // TearDown destroys them after it.
    service = std::make_unique<app::UserService>(*userModel, *repository, std::move(hooks));
  }
  void TearDown() override {
    service.reset();
    repository.reset();
    userModel.reset();
    CallLayerFixture::TearDown();
  }
  static kit::Task<void> done() { co_return; }

  // Starts `task` and keeps its result for later.
  template <typename T>
  std::shared_ptr<std::optional<T>> start(kit::Task<T> task) {
    // Lets a test hold several calls open at once. The task is stored in started_ so it is not
    // destroyed while running; the returned optional stays empty until the result is in, and is
    // shared with the coroutine that fills it.
    auto out = std::make_shared<std::optional<T>>();
    started_.push_back(keep(std::move(task), out));
    return out;
  }
  template <typename T>
  static kit::Task<void> keep(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    T value = co_await task;
    out->emplace(std::move(value));
  }

  std::unique_ptr<app::UserModel> userModel;
  std::unique_ptr<app::UserRepository> repository;
  std::unique_ptr<app::UserService> service;
  std::shared_ptr<FakeGoogle> google;
  std::shared_ptr<FakeApple> apple;
  int passkeyNameUpdates = 0;
  int refreshRequests = 0;
  std::vector<std::pair<bool, QString>> loggingSwitches;
  std::vector<kit::Task<void>> started_;
};

TEST_F(UserServiceTest, UserInformationFillsTheModelTheStoreAndTheLogging) {
  // The stored method decides which name is remembered as the last account: the username here, the
  // display name for a passkey below.
  app::UserLoginStorage::setLastLoginMethod(QStringLiteral("username"));
  manager->on("UserGet").once(Reply::answer(fullInfo()));
  FailureLog failures;
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), true);
  EXPECT_TRUE(failures.calls.empty());

  EXPECT_EQ(userModel->userName.value(), QStringLiteral("ada"));
  EXPECT_EQ(userModel->accountId, QStringLiteral("acct-1"));
  EXPECT_EQ(userModel->emailText.value(), QStringLiteral("ada@example.org"));
  EXPECT_EQ(userModel->phoneCountryCode.value(), QStringLiteral("+86"));
  EXPECT_EQ(userModel->mfaMethods.value().phone, QStringLiteral("13800138000"));
  EXPECT_TRUE(userModel->mfaMethods.value().totp);
  EXPECT_TRUE(userModel->zeroLogEnabled.value());
  EXPECT_FALSE(userModel->allowRename.value());
  EXPECT_FALSE(userModel->hasPassword.value());
  EXPECT_TRUE(userModel->appleBound.value());
  EXPECT_EQ(userModel->accessControl.value()->usedBytes(), 1536);
  EXPECT_EQ(app::UserLoginStorage::getUser(), QStringLiteral("ada"));
  EXPECT_EQ(app::UserLoginStorage::getLastLoginAccountId(), QStringLiteral("acct-1"));
  EXPECT_EQ(app::UserLoginStorage::getLastLoginAccount(), QStringLiteral("ada"));
  // Zero-log mode switches the account's file logging off.
  ASSERT_EQ(loggingSwitches.size(), 1u);
  EXPECT_EQ(loggingSwitches[0], std::make_pair(false, QStringLiteral("acct-1")));
  EXPECT_EQ(passkeyNameUpdates, 1);

  // After a passkey sign-in the display name is the remembered account.
  app::UserLoginStorage::setLastLoginMethod(QStringLiteral("passkey"));
  manager->on("UserGet").once(Reply::answer(fullInfo()));
  EXPECT_EQ(await(service->getUserInfo()), true);
  EXPECT_EQ(app::UserLoginStorage::getLastLoginAccount(), QStringLiteral("Ada L"));
}

TEST_F(UserServiceTest, UnbindingAnswersAtOnceAndTheRefreshPutsTheFieldsBackToUnbound) {
  manager->on("UserGet").once(Reply::answer(fullInfo()));
  ASSERT_EQ(await(service->getUserInfo()), true);

  pb::User::Info unbound = fullInfo();
  // Both fields are cleared although only the phone is unbound. The e-mail turning unbound as well
  // shows that the values come from the reload, not from the unbind call.
  unbound.clear_phone();
  unbound.clear_email();
  // The delay leaves a gap between the unbind answer and the reload, in which the old phone can
  // still be seen in the model.
  manager->on("UserGet").once(Reply::delayed(300ms, Reply::answer(unbound)));
  EXPECT_EQ(await(service->unbindPhone()), true);
  // True before the refreshed information arrived.
  EXPECT_TRUE(service->userInfoInFlight());
  EXPECT_EQ(userModel->phoneCountryCode.value(), QStringLiteral("+86"));

  pumpUntil([&] { return !service->userInfoInFlight(); });
  EXPECT_EQ(userModel->phoneCountryCode.value(), QString());
  EXPECT_EQ(userModel->mfaMethods.value().phone, QString());
  EXPECT_EQ(userModel->emailText.value(), app::UserModel::kUnboundEmail);
  EXPECT_EQ(userModel->mfaMethods.value().email, QString());
  EXPECT_EQ(manager->callCount("AuthUnbindPhone"), 1);
}

TEST_F(UserServiceTest, ConcurrentDefaultCallersShareOneRequestOthersRunBeside) {
  // The delay keeps the first request open while the second caller arrives, which is what makes
  // joining possible.
  manager->on("UserGet").reply(Reply::delayed(200ms, Reply::answer(fullInfo())));
  auto first = start(service->getUserInfo());
  auto second = start(service->getUserInfo());
  // Its own retry count and timeout keep it from joining, since the running request was sent with
  // other limits.
  auto limited = start(service->getUserInfo({.maxRetries = 0, .timeout = 5000ms}));
  // Tests that the results are there, not that they are true: each pointer leads to an optional,
  // and the optional is what is converted to bool.
  pumpUntil([&] { return *first && *second && *limited; });
  EXPECT_EQ(*first, true);
  EXPECT_EQ(*second, true);
  EXPECT_EQ(*limited, true);
  // The two default calls sent one UserGet; the limited one its own.
  EXPECT_EQ(manager->callCount("UserGet"), 2);
  EXPECT_FALSE(service->userInfoInFlight());
}

TEST_F(UserServiceTest, ExpiredTokenIsRefreshedOnceAndTheRequestRetried) {
  const auto oldToken = app::UserLoginStorage::getAccessToken();
  manager->sessions().expireAccess(oldToken.toStdString());
  manager->on("UserGet").reply(Reply::answer(fullInfo()));
  FailureLog failures;
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), true);
  EXPECT_TRUE(failures.calls.empty());
  EXPECT_EQ(refreshRequests, 1);
  EXPECT_EQ(manager->sessions().refreshCount(), 1);
  ASSERT_EQ(manager->callCount("UserGet"), 2);
  EXPECT_NE(manager->calls("UserGet")[1].authorization(), oldToken.toStdString());
  EXPECT_EQ(userModel->userName.value(), QStringLiteral("ada"));
}

TEST_F(UserServiceTest, JoinedCallersBothLearnOfAnAuthFailureThatARefreshCouldNotCure) {
  manager->sessions().expireAccess(app::UserLoginStorage::getAccessToken().toStdString());
  // With the refresh token expired too, the refresh is bound to fail and no retry follows, which
  // leaves UserGet at one call.
  manager->sessions().expireRefresh(app::UserLoginStorage::getRefreshToken().toStdString());
  FailureLog firstFailures;
  FailureLog secondFailures;
  auto first = start(service->getUserInfo({.onFailure = firstFailures.hook()}));
  auto second = start(service->getUserInfo({.onFailure = secondFailures.hook()}));
  pumpUntil([&] { return *first && *second; });
  EXPECT_EQ(*first, false);
  EXPECT_EQ(*second, false);
  // Joining a request must not lose a caller's own hook: each is called once, with true, although
  // one refresh and one request served both.
  EXPECT_EQ(firstFailures.calls, std::vector<bool>{true});
  EXPECT_EQ(secondFailures.calls, std::vector<bool>{true});
  EXPECT_EQ(refreshRequests, 1);
  EXPECT_EQ(manager->callCount("UserGet"), 1);
}

TEST_F(UserServiceTest, FailuresThatAreNotAboutTheSessionReportFalse) {
  FailureLog failures;
  // A call dropped because the session changed.
  manager->on("UserGet").once(Reply::delayed(200ms, Reply::answer(fullInfo())));
  auto dropped = start(service->getUserInfo({.onFailure = failures.hook()}));
  // Makes sure the request has reached the manager before it is dropped; otherwise the test could
  // cancel a call not yet sent.
  manager->waitForCalls("UserGet", 1);
  client->invalidatePendingApiRequests("logout");
  pumpUntil([&] { return dropped->has_value(); });
  EXPECT_EQ(*dropped, false);
  EXPECT_FALSE(logged(QStringLiteral("Error in get user info"))) << "a dropped answer is no error";
  // Any other failure of the manager.
  manager->on("UserGet").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.internal"));
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), false);
  // No stored token: nothing is sent.
  app::UserLoginStorage::setAccessToken(QString());
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), false);
  EXPECT_EQ(failures.calls, (std::vector<bool>{false, false, false}));
  // Three failures but two requests: the call without a token fails before sending.
  EXPECT_EQ(manager->callCount("UserGet"), 2);
  EXPECT_EQ(refreshRequests, 0);
}

// When each change's answer comes relative to the reload of the user information.
TEST_F(UserServiceTest, ChangesAnswerAfterTheReloadTheyNeed) {
  // before: the model is already reloaded when the change answers. behind: the answer comes first
  // and the reload runs on. none: no reload is started.
  enum class Reload { before, behind, none };
  struct Row {
    const char* rpc;
    Reload reload;
    std::function<kit::Task<bool>()> run;
  };
  // Brings calls that answer with a full result to the bool the table uses, as the other calls
  // return a bool directly.
  const auto ok = [](kit::Task<ApiResult<app::UserService::Empty>> call) -> kit::Task<bool> {
    auto result = co_await call;
    co_return result.isSuccess;
  };
  const std::vector<Row> rows = {
      {"UserUpdateMfa", Reload::before, [&] { return service->enableMfa(); }},
      {"UserUpdateMfa", Reload::before, [&] { return service->disableMfa(); }},
      {"AuthBindPhone", Reload::before,
       [&] { return ok(service->bindPhone(QStringLiteral("+86"), QStringLiteral("13800138000"), QStringLiteral("1"))); }},
      {"AuthBindEmail", Reload::before,
       [&] { return ok(service->bindEmail(QStringLiteral("a@example.org"), QStringLiteral("1"))); }},
      {"AuthBindPasskey", Reload::before,
       [&] { return service->authBindPasskey(QStringLiteral("{}"), QStringLiteral("d"), QStringLiteral("s")); }},
      {"AuthUnbindPasskey", Reload::before, [&] { return service->authUnbindPasskey(QStringLiteral("pk-1")); }},
      {"AuthUnbindTotp", Reload::behind, [&] { return service->unbindTotp(); }},
      {"AuthBindTotp", Reload::none, [&] { return service->confirmTotpBind(QStringLiteral("123456")); }},
      {"UserSetPassword", Reload::none, [&] { return ok(service->setPassword(QStringLiteral("pw-1"))); }},
  };
  pb::User::Info reloaded = fullInfo();
  reloaded.set_username("reloaded");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rpc);
    // Emptied so that the reloaded name proves a reload in this row and not one left from the row
    // before.
    userModel->userName.set(QString());
    manager->clearCalls();
    manager->resetScripts();
    // Long enough for the behind case to see the model before the answer arrives; with an
    // immediate answer, before and behind could look alike.
    manager->on("UserGet").reply(Reply::delayed(300ms, Reply::answer(reloaded)));
    EXPECT_EQ(await(row.run()), true);
    EXPECT_EQ(manager->callCount(row.rpc), 1u);
    switch (row.reload) {
      case Reload::before:
        EXPECT_FALSE(service->userInfoInFlight());
        EXPECT_EQ(userModel->userName.value(), QStringLiteral("reloaded"));
        break;
      case Reload::behind:
        EXPECT_TRUE(service->userInfoInFlight());
        EXPECT_EQ(userModel->userName.value(), QString());
        pumpUntil([&] { return !service->userInfoInFlight(); });
        EXPECT_EQ(userModel->userName.value(), QStringLiteral("reloaded"));
        break;
      case Reload::none:
        // The condition never holds, so this ends at its limit of 0 ms. It gives work already
        // queued a chance to run before the count is taken.
        pumpUntil([] { return false; }, 0ms);
        EXPECT_EQ(manager->callCount("UserGet"), 0u);
        break;
    }
  }
}

TEST_F(UserServiceTest, DisconnectedChannelIsReconnectedBeforeTheRequest) {
  manager->on("UserGet").reply(Reply::answer(fullInfo()));
  // The manager still runs; the client is merely told that its channel is down, so a reconnect can
  // succeed.
  client->setConnected(false);
  EXPECT_EQ(await(service->getUserInfo()), true);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(manager->callCount("UserGet"), 1);

  // No manager to reconnect to: false at once, reported as no auth failure.
  manager->stop();
  client->setConnected(false);
  FailureLog failures;
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), false);
  EXPECT_EQ(failures.calls, std::vector<bool>{false});
  EXPECT_EQ(refreshRequests, 0);
}

TEST_F(UserServiceTest, ServicesAreBuiltFromTheRegisteredModelAndRepository) {
  auto& locator = kit::Locator::instance();
  // Without a registered model and repository there is nothing to build from, and both factories
  // answer null.
  EXPECT_EQ(app::UserService::fromLocator(), nullptr);
  EXPECT_EQ(app::DeviceService::fromLocator(), nullptr);
  auto model = locator.put(std::make_shared<app::UserModel>());
  locator.put(std::make_shared<app::UserRepository>(*client, nullptr, nullptr));
  auto users = app::UserService::fromLocator();
  auto devices = app::DeviceService::fromLocator();
  ASSERT_TRUE(users);
  ASSERT_TRUE(devices);
  // The device service's model is the one the registered user model holds.
  EXPECT_EQ(model->deviceModel(), &devices->deviceModel());
  manager->on("UserGet").once(Reply::answer(fullInfo()));
  EXPECT_EQ(await(users->getUserInfo()), true);
  EXPECT_EQ(model->userName.value(), QStringLiteral("ada"));
  // The locator is one shared instance that outlives the test, so it is emptied here, while the
  // client its repository refers to still exists.
  users.reset();
  devices.reset();
  locator.clear();
}

TEST_F(UserServiceTest, RenameDuringARunningRefreshKeepsTheNewName) {
  pb::User::Info old = fullInfo();
  old.set_username("old-name");
  // The answer holds the name from before the rename and arrives after it. Taken as it comes, it
  // would overwrite the new name in the model.
  manager->on("UserGet").once(Reply::delayed(300ms, Reply::answer(old)));
  auto refresh = start(service->getUserInfo());
  manager->waitForCalls("UserGet", 1);
  const auto renamed = await(service->renameUsernameWithResult(QStringLiteral("新名字")));
  ASSERT_TRUE(renamed && renamed->isSuccess);
  pumpUntil([&] { return refresh->has_value(); });
  EXPECT_EQ(*refresh, true);
  EXPECT_EQ(userModel->userName.value(), QStringLiteral("新名字"));
  EXPECT_EQ(manager->calls("UserRename")[0].request<pb::User::RenameReq>().newusername(), "新名字");

  // A refused rename hands on the manager's error code and leaves the name in the model.
  manager->on("UserRename").once(Reply::error(grpc::StatusCode::ALREADY_EXISTS, "shared.user.name_exists"));
  const auto refused = await(service->renameUsernameWithResult(QStringLiteral("taken")));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->isSuccess);
  EXPECT_EQ(refused->errorCode, QStringLiteral("shared.user.name_exists"));
  EXPECT_EQ(userModel->userName.value(), QStringLiteral("新名字"));
}

TEST_F(UserServiceTest, ZeroLogSwitchesTheAccountsFileLogging) {
  // No user information was loaded in this test, so the account the logging switch is for has to
  // be set by hand.
  userModel->accountId = QStringLiteral("acct-1");
  EXPECT_EQ(await(service->updateZeroLog(true)), true);
  EXPECT_TRUE(userModel->zeroLogEnabled.value());
  EXPECT_EQ(manager->calls("UserUpdateZeroLog")[0].request<pb::User::UpdateZeroLogReq>().enabled(), true);
  ASSERT_EQ(loggingSwitches.size(), 1u);
  EXPECT_EQ(loggingSwitches[0], std::make_pair(false, QStringLiteral("acct-1")));

  manager->on("UserUpdateZeroLog").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.internal"));
  EXPECT_EQ(await(service->updateZeroLog(false)), false);
  // A failed switch changes neither side: the model stays on and the logging hook is not called
  // again.
  EXPECT_TRUE(userModel->zeroLogEnabled.value());
  EXPECT_EQ(loggingSwitches.size(), 1u);
}

TEST_F(UserServiceTest, TotpImageArrivesAsAReadableQrCode) {
  const std::string uri = "otpauth://totp/Orbelan:ada?secret=JBFHX9CSUMMI2IFV&issuer=Orbelan";
  const QByteArray png = qrtest::qrPng(uri);
  // Sent without padding behind a data prefix, so the service has to decode it; the QR text is
  // then read back from the stored image.
  QByteArray base64 = png.toBase64();
  while (base64.endsWith('=')) base64.chop(1);
  pb::Auth::TotpQrCode qr;
  qr.set_qrpng("data:image/png;base64," + base64.toStdString());
  qr.set_secret("JBFHX9CSUMMI2IFV");
  qr.set_issuer("Orbelan");
  manager->on("AuthGenerateTotpQrCode").once(Reply::answer(qr));
  EXPECT_EQ(await(service->getMFAQRcode()), true);
  EXPECT_EQ(qrtest::readQr(userModel->totpQrImage.value()), uri);
  EXPECT_EQ(userModel->totpSecret.value(), QStringLiteral("JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(userModel->totpIssuer, QStringLiteral("Orbelan"));

  // An answer without the secret text still gives the image to scan, and no old secret stays.
  qr.clear_secret();
  manager->on("AuthGenerateTotpQrCode").once(Reply::answer(qr));
  EXPECT_EQ(await(service->getMFAQRcode()), true);
  EXPECT_EQ(qrtest::readQr(userModel->totpQrImage.value()), uri);
  EXPECT_TRUE(userModel->totpSecret.value().isEmpty());
  // Put back so that the case below can fail because of the image alone.
  qr.set_secret("JBFHX9CSUMMI2IFV");

  // An unreadable payload fails and leaves no old image behind.
  qr.set_qrpng("%%% not an image %%%");
  manager->on("AuthGenerateTotpQrCode").once(Reply::answer(qr));
  EXPECT_EQ(await(service->getMFAQRcode()), false);
  EXPECT_TRUE(userModel->totpQrImage.value().isEmpty());
}

TEST_F(UserServiceTest, OnlyTheNewestGoogleBindAttemptBinds) {
  manager->on("UserGet").reply(Reply::answer(fullInfo()));
  auto first = start(service->bindGoogleIDWithResult());
  auto second = start(service->bindGoogleIDWithResult());
  // Both sign-ins are open: starting the second does not close the first, so the older one can
  // still return a token.
  ASSERT_EQ(google->pending.size(), 2u);
  // A usable token for the attempt that is no longer current. It must end as canceled and send no
  // bind request.
  google->pending[0].complete(
      app::GoogleSignInOutcome{app::GoogleAuthResult{.idToken = QStringLiteral("token-1")}, {}});
  pumpUntil([&] { return first->has_value(); });
  ASSERT_TRUE(*first);
  EXPECT_FALSE((*first)->isSuccess);
  EXPECT_EQ((*first)->reason, QStringLiteral("canceled"));
  EXPECT_EQ(manager->callCount("AuthBindGoogleId"), 0);

  google->pending[1].complete(
      app::GoogleSignInOutcome{app::GoogleAuthResult{.idToken = QStringLiteral("token-2")}, {}});
  pumpUntil([&] { return second->has_value(); });
  ASSERT_TRUE(*second);
  EXPECT_TRUE((*second)->isSuccess);
  ASSERT_EQ(manager->callCount("AuthBindGoogleId"), 1);
  EXPECT_EQ(manager->calls("AuthBindGoogleId")[0].request<pb::Auth::BindGoogle>().idtoken(), "token-2");
  EXPECT_EQ(manager->callCount("UserGet"), 1);
}

TEST_F(UserServiceTest, GoogleSignInErrorsBecomeReasons) {
  using Type = app::GoogleAuthErrorType;
  // Two kinds of cancel drop the message, even when a cause such as closed is given. An
  // unavailable service gets a reason of its own, and an invalid token has no reason but keeps its
  // message. No result, or a result with an empty token, fails with neither.
  const struct {
    app::GoogleSignInOutcome outcome;
    std::optional<QString> reason;
    QString message;
  } cases[] = {
      {{{}, app::GoogleAuthError{Type::canceled, QStringLiteral("closed")}}, QStringLiteral("canceled"), {}},
      {{{}, app::GoogleAuthError{Type::inProgress, {}}}, QStringLiteral("canceled"), {}},
      {{{}, app::GoogleAuthError{Type::serviceUnavailable, QStringLiteral("no network")}},
       QStringLiteral("google_service_unavailable"),
       QStringLiteral("GoogleAuthException(type: serviceUnavailable, cause: no network)")},
      {{{}, app::GoogleAuthError{Type::invalidToken, QStringLiteral("empty")}}, std::nullopt,
       QStringLiteral("GoogleAuthException(type: invalidToken, cause: empty)")},
      {{}, std::nullopt, {}},                                                // the user gave up
      {{app::GoogleAuthResult{.idToken = QString()}, {}}, std::nullopt, {}},  // no token
  };
  for (const auto& c : cases) {
    auto bind = start(service->bindGoogleIDWithResult());
    google->pending.back().complete(c.outcome);
    pumpUntil([&] { return bind->has_value(); });
    ASSERT_TRUE(*bind);
    EXPECT_FALSE((*bind)->isSuccess);
    EXPECT_EQ((*bind)->reason, c.reason) << c.message.toStdString();
    EXPECT_EQ((*bind)->message.value_or(QString()), c.message);
  }
  EXPECT_EQ(manager->callCount("AuthBindGoogleId"), 0);
}

TEST_F(UserServiceTest, NewAppleAttemptEndsTheOlderOneAndCancelEndsTheCurrent) {
  auto first = start(service->bindAppleIDWithResult());
  // Starting an attempt asks the sign-in to cancel first, even when nothing is open; hence 1 here
  // and 2 after the second.
  EXPECT_EQ(apple->cancels, 1);
  auto second = start(service->bindAppleIDWithResult());
  EXPECT_EQ(apple->cancels, 2);
  // The older attempt ends by itself, although its sign-in was not completed here.
  pumpUntil([&] { return first->has_value(); });
  ASSERT_TRUE(*first);
  EXPECT_FALSE((*first)->isSuccess);
  EXPECT_EQ((*first)->message, QStringLiteral("其他登录已完成"));
  EXPECT_FALSE(second->has_value());

  // A cancelled attempt whose sign-in still returns a token does not bind.
  service->cancelAppleBindAttempt();
  pumpUntil([&] { return second->has_value(); });
  ASSERT_TRUE(*second);
  EXPECT_FALSE((*second)->isSuccess);

  auto third = start(service->bindAppleIDWithResult());
  service->cancelAppleBindAttempt();
  apple->pending.clear();
  pumpUntil([&] { return third->has_value(); });
  EXPECT_EQ(manager->callCount("AuthBindAppleId"), 0);
  EXPECT_EQ(apple->lastSettings.redirectUri.endsWith(QStringLiteral("/apple/redirect")), true);
}

TEST_F(UserServiceTest, AppleTokenIsTrimmedAndBound) {
  manager->on("UserGet").reply(Reply::answer(fullInfo()));
  auto bind = start(service->bindAppleIDWithResult());
  ASSERT_EQ(apple->pending.size(), 1u);
  // The token is the second field and carries blanks and a line break around it; the request must
  // hold the bare token.
  apple->pending[0].complete(app::AppleSignInOutcome{
      app::AppleLoginResult{QStringLiteral("code"), QStringLiteral("  apple-token \n"), QStringLiteral("s")}, {}});
  pumpUntil([&] { return bind->has_value(); });
  ASSERT_TRUE(*bind);
  EXPECT_TRUE((*bind)->isSuccess);
  EXPECT_EQ(manager->calls("AuthBindAppleId")[0].request<pb::Auth::BindApple>().idtoken(), "apple-token");
}

TEST_F(UserServiceTest, AppleSignInErrorsBecomeReasons) {
  using Kind = app::AppleSignInError::Kind;
  // For authorization errors the code decides, for credentials errors the text does. The text may
  // merely contain a known phrase, as in Error: POPUP_CLOSED_BY_USER. The unknown code and text in
  // the table leave the reason unset.
  const struct {
    app::AppleSignInError error;
    std::optional<QString> reason;
  } cases[] = {
      {{Kind::authorization, QStringLiteral("canceled"), QStringLiteral("x")}, QStringLiteral("canceled")},
      {{Kind::authorization, QStringLiteral("failed"), QStringLiteral("x")}, std::nullopt},
      {{Kind::credentials, {}, QStringLiteral("Error: POPUP_CLOSED_BY_USER")}, QStringLiteral("canceled")},
      {{Kind::credentials, {}, QStringLiteral("user_cancelled_authorize")}, QStringLiteral("canceled")},
      {{Kind::credentials, {}, QStringLiteral("user_trigger_new_signin_flow")}, QStringLiteral("in_progress")},
      {{Kind::credentials, {}, QStringLiteral("invalid_client")}, std::nullopt},
      {{Kind::other, {}, QStringLiteral("Apple登录启动失败")}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto bind = start(service->bindAppleIDWithResult());
    apple->pending.back().complete(app::AppleSignInOutcome{std::nullopt, c.error});
    pumpUntil([&] { return bind->has_value(); });
    ASSERT_TRUE(*bind);
    EXPECT_FALSE((*bind)->isSuccess);
    EXPECT_EQ((*bind)->reason, c.reason) << c.error.text.toStdString();
  }
}

TEST_F(UserServiceTest, DeleteForgetsTheLastLoginAndLogoutPassesTheResultThrough) {
  app::UserLoginStorage::setLastLoginMethod(QStringLiteral("username"));
  app::UserLoginStorage::setLastLoginAccount(QStringLiteral("ada"));
  manager->on("UserDelete").once(Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.user.delete_denied"));
  const auto refused = await(service->userDelete());
  ASSERT_TRUE(refused);
  // The first part stays empty even for a refusal, so the flag alone tells the two outcomes apart.
  EXPECT_EQ(*refused, std::make_pair(std::optional<QString>(), false));
  EXPECT_TRUE(app::UserLoginStorage::getLastLoginMethod());

  const auto deleted = await(service->userDelete());
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, std::make_pair(std::optional<QString>(), true));
  EXPECT_FALSE(app::UserLoginStorage::getLastLoginMethod());
  EXPECT_FALSE(app::UserLoginStorage::getLastLoginAccount());

  const auto loggedOut = await(service->logOutForLogoutHandler());
  ASSERT_TRUE(loggedOut);
  // The outer optional is the wait's, the inner one the service's answer: it is present and empty
  // after a successful logout.
  EXPECT_EQ(*loggedOut, std::nullopt);
  EXPECT_EQ(manager->callCount("AuthLogout"), 1);
}

}  // namespace
}  // namespace calltest

namespace calltest {
namespace {

// The repository as the application builds it: the call layer's own refresh and
// reconnect in front of the service's retry.
class UserServiceWiredTest : public UserServiceTest {
 protected:
  // Runs the base SetUp first and then replaces repository and service, since that one builds them
  // without the call layer's refresh. The sign-in, the model and the manager stay as they are.
  void SetUp() override {
    UserServiceTest::SetUp();
    // The interceptor is shared for the client, so state from earlier refreshes is cleared before
    // the test.
    app::TokenRefreshInterceptor::shared(*client)->reset();
    // The service refers to the repository, so it goes before the repository is replaced.
    service.reset();
    repository = std::make_unique<app::UserRepository>(*client);
    app::UserServiceHooks hooks;
    hooks.setLoggingEnabled = [](bool, QString) -> kit::Task<void> { return done(); };
    service = std::make_unique<app::UserService>(*userModel, *repository, std::move(hooks));
  }
};

// One session outcome. arrange changes the manager after a normal UserGet answer has been
// scripted; the other fields are what must follow from it.
struct SessionCase {
  const char* name;
  std::function<void(testmanager::TestManager&)> arrange;
  bool answered;
  std::vector<bool> failures;  // what onFailure was told: an auth failure or not
  // Refreshes that reached the manager, refused ones included: an expired refresh token still
  // gives 1.
  int refreshes;
  int logouts;
};

class UserInfoOverTheCallLayer : public UserServiceWiredTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(UserInfoOverTheCallLayer, OutcomeTellsWhetherTheSessionIsOver) {
  const SessionCase& c = GetParam();
  // Comes before arrange, because the manager fault case scripts UserGet again and must have the
  // last word.
  manager->on("UserGet").reply(Reply::answer(fullInfo()));
  c.arrange(*manager);
  FailureLog failures;
  EXPECT_EQ(await(service->getUserInfo({.onFailure = failures.hook()})), c.answered);
  EXPECT_EQ(failures.calls, c.failures);
  EXPECT_EQ(manager->sessions().refreshCount(), c.refreshes);
  EXPECT_EQ(logout->performed(), c.logouts);
  EXPECT_FALSE(logged(QStringLiteral("API call aborted")));
}

// Expires the token at the manager while the client goes on storing it. Passed directly as one
// case and called within another.
void expireAccess(testmanager::TestManager& m) {
  m.sessions().expireAccess(app::UserLoginStorage::getAccessToken().toStdString());
}

// Auth failure and logout go together: both session endings expect onFailure true, one refresh and
// one logout, while a fault of the manager expects false and neither. The case name becomes part
// of the test name, where GoogleTest accepts letters, digits and underscores, without duplicates.
INSTANTIATE_TEST_SUITE_P(
    UserService, UserInfoOverTheCallLayer,
    ::testing::Values(
        SessionCase{"answered", [](testmanager::TestManager&) {}, true, {}, 0, 0},
        SessionCase{"expiredAccessIsRefreshedAndRetried", expireAccess, true, {}, 1, 0},
        SessionCase{"expiredRefreshIsAnAuthFailure",
                    [](testmanager::TestManager& m) {
                      expireAccess(m);
                      m.sessions().expireRefresh(app::UserLoginStorage::getRefreshToken().toStdString());
                    },
                    false, {true}, 1, 1},
        SessionCase{"revokedPairIsAnAuthFailure",
                    [](testmanager::TestManager& m) {
                      m.sessions().revoke(app::UserLoginStorage::getAccessToken().toStdString());
                    },
                    false, {true}, 1, 1},
        SessionCase{"managerFaultIsNoAuthFailure",
                    [](testmanager::TestManager& m) {
                      m.on("UserGet").reply(Reply::error(grpc::StatusCode::INTERNAL, "shared.internal"));
                    },
                    false, {false}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calltest
