// The manager's configuration: loaded after each join through the call layer, kept
// as observable values, cached per address; the login-method getters.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>

#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/manager_config/global_config_login_methods_x.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/manager_config/manager_version_source.h"
#include "app/shared/net/config_repository/config_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/test_manager.h"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace pb = manager::v25::client;
using testmanager::Reply;
using LoginMethods = pb::GlobalConfig::LoginMethods;

// Answers every lookup with an empty address list, so no DNS query is made.
class NoLookupResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

// Awaits the task and puts its result into *out, which lets plain test code poll has_value() while
// pump() runs the loop. The caller must hold the returned task and keep *out alive until it is
// done.
template <typename T>
kit::Task<void> into(kit::Task<T> task, std::optional<T>* out) {
  T value = co_await task;
  out->emplace(std::move(value));
}

// The same for a task without a result. If the task throws, the flag stays false.
kit::Task<void> markDone(kit::Task<void> task, bool* done) {
  co_await task;
  *done = true;
}

// -1 stands for no value at all, so a failed check tells it apart from an empty list.
std::vector<int> numbers(const std::optional<LoginMethods>& methods) {
  if (!methods) return {-1};
  return {methods->methods().begin(), methods->methods().end()};
}

// Sends its values in uneven forms that later checks rely on: code "1" comes out as "+1", method
// 99 is dropped from between its neighbours, and ".PNG" and "jpg" come out unchanged. No maximum
// version is set.
pb::GlobalConfig fullConfig() {
  pb::GlobalConfig config;
  config.mutable_version()->set_minimum("1.2.0");
  config.mutable_version()->add_forceupdates("1.1");
  config.mutable_countrycodes()->set_type("Include");
  config.mutable_countrycodes()->add_codes("+86");
  config.mutable_countrycodes()->add_codes("1");
  config.mutable_loginmethods()->set_selfregistration(true);
  config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_EMAIL_CODE);
  config.mutable_loginmethods()->add_methods(static_cast<pb::Auth::CredentialMethod>(99));  // unknown here
  config.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  config.mutable_fileconfig()->set_maxfilesize(1048576);
  config.mutable_fileconfig()->add_supportedfileextensions(".PNG");
  config.mutable_fileconfig()->add_supportedfileextensions("jpg");
  config.mutable_feedbackconfig()->set_enabled(true);
  return config;
}

// Runs a real client against a test manager started in SetUp. The client's join calls the loader,
// the loader calls config, and config fetches through a repository built on the same client.
class ManagerConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>()));
    manager = std::make_unique<testmanager::TestManager>(testmanager::Options{});
    std::string error;
    ASSERT_TRUE(manager->start(&error)) << error;
    ManagerConfig::Services configServices;
    // Config and client need each other, so both are reached through lambdas that look them up
    // when called. The repository may only be asked for once client is set below.
    configServices.makeRepository = [this] { return std::make_shared<ConfigRepository>(*client); };
    configServices.currentManagerAddress = [this] { return currentAddress; };
    config = std::make_unique<ManagerConfig>(configServices);

    orbelan::net::GrpcClientServices services;
    services.channels = std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookupResolver>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    services.loadManagerConfig = managerConfigLoader([this] { return config.get(); });
    client = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
  }

  void TearDown() override {
    client->cancelReconnect("test end");
    // The task is held in down while pump() runs it. The predicate never turns true, so this goes
    // on until the virtual second is over, at most ten steps of 100 ms. The tokens must settle
    // before AppStorage closes under them.
    auto down = client->shutdown();
    pump([] { return false; }, 1s);
    QCoro::waitFor(AppStorage::tokens().settled());
    AppStorage::close();
  }

  // Drives two clocks at once: sockets need real time, while timers run on the virtual loop. Each
  // round handles real events, runs what is due and then moves virtual time by 100 ms, until
  // done() is true, the virtual limit is reached or 60 real seconds have passed.
  void pump(const std::function<bool()>& done, kit::Duration virtualLimit = 60s) {
    const kit::MonoTime end = loop.now() + virtualLimit;
    QElapsedTimer guard;
    guard.start();
    do {
      QElapsedTimer quiet;
      quiet.start();
      // Virtual time stands still during this wait: 60 real ms, or up to 10 s while the test
      // manager still has an answer under way. Moving on sooner could fire a virtual timeout
      // before a reply that is already coming.
      while (!done() && (quiet.elapsed() < 60 || (testmanager::answersUnderWay() && quiet.elapsed() < 10000))) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
      }
      loop.drain();
      if (!done() && loop.now() < end) {
        loop.advance(100ms);
      }
    } while (!done() && guard.elapsed() < 60000 && loop.now() < end);
  }

  // Starts a join and pumps until it ends. ASSERT_* cannot be used in a function that returns a
  // value, so a join that never ends is reported by EXPECT_TRUE and returned as connectionError,
  // which fails the callers' comparison with success.
  orbelan::net::GrpcInitErrorType join(const std::string& address) {
    std::optional<orbelan::net::GrpcInitErrorType> out;
    auto runner = into(client->initializeGrpcFromAddress(address, false), &out);
    pump([&] { return out.has_value(); });
    EXPECT_TRUE(out);
    return out.value_or(orbelan::net::GrpcInitErrorType::connectionError);
  }

  void load(std::optional<QString> address) {
    bool done = false;
    auto runner = markDone(config->load(std::move(address)), &done);
    pump([&] { return done; });
    ASSERT_TRUE(done);
  }

  // Members are destroyed from the bottom up: config goes before client, client before manager,
  // and the loop last, after everything that may still have timers on it.
  testsupport::VirtualLoop loop;
  QTemporaryDir dir_;
  std::unique_ptr<testmanager::TestManager> manager;
  std::unique_ptr<orbelan::net::GrpcClient> client;
  std::unique_ptr<ManagerConfig> config;
  QString currentAddress = QStringLiteral("current.example.com");
};

TEST_F(ManagerConfigTest, JoinLoadsTheConfigurationWithoutSignInAndCachesTheMethods) {
  manager->on("GetGlobalConfiguration").reply(Reply::answer(fullConfig()));
  UserLoginStorage::setAccessToken("some-token");  // never sent with this call
  const QString address = QString::fromStdString(manager->address());
  QStringList logged;
  apiLogger() = ApiLogger([&](const QString& line, LogLevel, LogTarget, const QString&) { logged << line; });

  ASSERT_EQ(join(manager->address()), orbelan::net::GrpcInitErrorType::success);
  // The collecting logger refers to the local list, so it is replaced before that list goes away.
  apiLogger() = ApiLogger();
  EXPECT_TRUE(logged.join('\n').contains(" getGlobalConfiguration | ")) << logged.join('\n').toStdString();

  ASSERT_EQ(manager->callCount("GetGlobalConfiguration"), 1);
  const auto call = manager->calls("GetGlobalConfiguration")[0];
  EXPECT_EQ(call.request<pb::Device::Type>().type(), "windows");
  EXPECT_EQ(call.authorization(), std::nullopt);
  ASSERT_TRUE(call.timeoutAtArrival());
  EXPECT_LE(*call.timeoutAtArrival(), 10500ms);  // the two clocks may differ a little
  EXPECT_GT(*call.timeoutAtArrival(), 5s);

  // Method 99, sent between these two, is gone, and the order of the rest is kept.
  EXPECT_EQ(numbers(config->loginMethods.value()),
            (std::vector<int>{pb::Auth::CREDENTIAL_EMAIL_CODE, pb::Auth::CREDENTIAL_USERNAME_PASSWORD}));
  // With self-registration on, the address row is hidden. It is shown when self-registration is
  // off or when the manager sends no login methods, as the next two tests check.
  EXPECT_FALSE(config->showManagerAddressInHome.value());
  EXPECT_EQ(config->loadedAddress(), address);
  std::vector<QString> dialCodes;
  for (const auto& entry : config->countryCodes.value()) dialCodes.push_back(entry.dialCode);
  ASSERT_FALSE(dialCodes.empty());
  // Several countries can share one code, +1 for example, so the test checks each entry's code and
  // not how many there are.
  for (const auto& code : dialCodes) {
    EXPECT_TRUE(code == "+86" || code == "+1") << code.toStdString();
  }
  ASSERT_TRUE(config->version.value());
  EXPECT_EQ(config->version.value()->minimum(), "1.2.0");
  EXPECT_TRUE(config->feedbackEnabled.value());
  EXPECT_EQ(config->maxFileSize.value(), 1048576);
  EXPECT_EQ(config->supportedFileExtensions.value(), (std::vector<QString>{".PNG", "jpg"}));

  // The cache of the joined address holds what the manager sent.
  const auto cached = config->loginMethodsCache().read(" " + address.toUpper() + " ");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->selfregistration());
  // The cached list matches the filtered one, so method 99 is not stored either.
  EXPECT_EQ(numbers(cached), numbers(config->loginMethods.value()));
}

TEST_F(ManagerConfigTest, ManagerWithoutLoginMethodsShowsItsAddressAndOffersEverything) {
  pb::GlobalConfig bare;
  bare.mutable_feedbackconfig()->set_enabled(true);
  manager->on("GetGlobalConfiguration").reply(Reply::answer(bare));
  ASSERT_EQ(join(manager->address()), orbelan::net::GrpcInitErrorType::success);
  ASSERT_TRUE(config->loginMethods.value());
  EXPECT_TRUE(config->loginMethods.value()->methods().empty());
  EXPECT_TRUE(config->showManagerAddressInHome.value());
  // An absent version reads as an empty message: no version check.
  ASSERT_TRUE(config->version.value());
  EXPECT_EQ(config->version.value()->ByteSizeLong(), 0u);
  // Every country when the manager names no mode.
  EXPECT_EQ(config->countryCodes.value(), CountryCodeManager::getAllSupported());
}

TEST_F(ManagerConfigTest, AnotherManagerHidesTheAddressRowUntilItsOwnAnswerAndAFailureKeepsTheRest) {
  pb::GlobalConfig closed = fullConfig();
  closed.mutable_loginmethods()->set_selfregistration(false);
  manager->on("GetGlobalConfiguration").reply(Reply::answer(closed));
  ASSERT_EQ(join(manager->address()), orbelan::net::GrpcInitErrorType::success);
  EXPECT_TRUE(config->showManagerAddressInHome.value());

  std::vector<bool> shown;
  auto watch = config->showManagerAddressInHome.listen([&](bool value) { shown.push_back(value); });
  manager->on("GetGlobalConfiguration").reply(Reply::error(grpc::StatusCode::INTERNAL, "shared.internal"));
  load(QStringLiteral("other.example.com"));
  // One event, false: loading another address hides the row at once and the failed answer does not
  // bring it back.
  EXPECT_EQ(shown, (std::vector<bool>{false}));
  EXPECT_FALSE(config->showManagerAddressInHome.value());
  // Nothing else was cleared, and the loaded address is still the old manager's.
  EXPECT_EQ(config->loadedAddress(), QString::fromStdString(manager->address()));
  EXPECT_EQ(numbers(config->loginMethods.value()).size(), 2u);
  EXPECT_TRUE(config->feedbackEnabled.value());
  EXPECT_EQ(config->maxFileSize.value(), 1048576);
  EXPECT_EQ(config->loginMethodsCache().read("other.example.com"), std::nullopt);

  // The same manager again keeps its row while the answer is on its way.
  manager->on("GetGlobalConfiguration").reply(Reply::answer(closed));
  // This time the answer arrives, and its self-registration is off, so the row returns.
  load(QStringLiteral("other.example.com"));
  EXPECT_TRUE(config->showManagerAddressInHome.value());
  shown.clear();
  // Trimmed, this is the address just loaded. The row is neither hidden nor shown anew, so the
  // listener hears nothing.
  load(QStringLiteral("  other.example.com "));
  EXPECT_EQ(shown, (std::vector<bool>{}));
}

TEST_F(ManagerConfigTest, VersionCheckReadsTheLoadedLimits) {
  const auto source = managerVersionSource([this] { return config.get(); });
  EXPECT_EQ(source(), std::nullopt);  // nothing loaded yet
  manager->on("GetGlobalConfiguration").reply(Reply::answer(fullConfig()));
  ASSERT_EQ(join(manager->address()), orbelan::net::GrpcInitErrorType::success);
  const auto info = source();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->min, "1.2.0");
  EXPECT_EQ(info->max, "");
  EXPECT_EQ(info->forced, (std::vector<std::string>{"1.1"}));
}

TEST_F(ManagerConfigTest, BlankAddressMeansTheCurrentManager) {
  EXPECT_EQ(config->resolveManagerAddress(std::nullopt), "current.example.com");
  EXPECT_EQ(config->resolveManagerAddress(QStringLiteral("   ")), "current.example.com");
  EXPECT_EQ(config->resolveManagerAddress(QStringLiteral(" m.example:7926 ")), "m.example:7926");
}

TEST_F(ManagerConfigTest, OverlappingLoadsLetTheLastAnswerWin) {
  ASSERT_EQ(join(manager->address()), orbelan::net::GrpcInitErrorType::success);
  // The first load's answer comes well after the second load's.
  pb::GlobalConfig slow;
  slow.mutable_fileconfig()->set_maxfilesize(1);
  pb::GlobalConfig fast;
  fast.mutable_fileconfig()->set_maxfilesize(2);
  // Told apart by arrival: a call that arrived before the second load started is the first's.
  auto secondStart = std::make_shared<std::atomic<std::chrono::system_clock::rep>>(
      std::chrono::system_clock::time_point::max().time_since_epoch().count());
  // The manager keeps this handler beyond the test body, so the start time is shared rather than
  // captured by reference. It begins at the largest time point, so every call counts as the first
  // load's until the second start is stored.
  manager->on("GetGlobalConfiguration").handle([secondStart, slow, fast](const testmanager::RecordedCall& call) {
    if (call.arrivedAt.time_since_epoch().count() < secondStart->load()) {
      return Reply::delayed(3s, Reply::answer(slow));
    }
    return Reply::answer(fast);
  });
  bool first = false;
  bool second = false;
  auto a = markDone(config->load(QStringLiteral("a.example")), &first);
  // Must come before the store below. Were the first call still on its way then, its arrival would
  // be later than the second start and it would get the fast answer.
  ASSERT_TRUE(manager->waitForCalls("GetGlobalConfiguration", 2));  // the join's and the first load's
  secondStart->store(std::chrono::system_clock::now().time_since_epoch().count());
  auto b = markDone(config->load(QStringLiteral("b.example")), &second);
  pump([&] { return second; });
  ASSERT_TRUE(second);
  EXPECT_EQ(config->maxFileSize.value(), 2);
  EXPECT_EQ(config->loadedAddress(), "b.example");
  pump([&] { return first; });
  ASSERT_TRUE(first);
  // The late answer overwrites the newer load: results are applied in the order they arrive, not
  // in the order the loads began.
  EXPECT_EQ(config->maxFileSize.value(), 1);
  EXPECT_EQ(config->loadedAddress(), "a.example");
}

TEST_F(ManagerConfigTest, HydrateTakesTheCurrentManagersCacheAndClearForgets) {
  LoginMethods live;
  live.add_methods(pb::Auth::CREDENTIAL_PASSKEY);
  config->loginMethods.update([&](auto& value) { value = live; });
  config->hydrateLoginMethodsFromCache();  // no entry: unchanged
  EXPECT_EQ(numbers(config->loginMethods.value()), (std::vector<int>{pb::Auth::CREDENTIAL_PASSKEY}));

  LoginMethods cached;
  cached.add_methods(pb::Auth::CREDENTIAL_GOOGLE);
  config->loginMethodsCache().write("CURRENT.example.com", cached);
  config->hydrateLoginMethodsFromCache();
  EXPECT_EQ(numbers(config->loginMethods.value()), (std::vector<int>{pb::Auth::CREDENTIAL_GOOGLE}));

  config->clearLoginMethods();
  EXPECT_EQ(config->loginMethods.value(), std::nullopt);
}

// Tests the cache alone, with storage but no manager or client. The cache member is built before
// SetUp() opens the store, so it must look the store up when it is used.
class LoginMethodsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { QCoro::waitFor(AppStorage::open(dir_.path(), std::make_shared<platform::InMemorySecretStore>())); }
  void TearDown() override { AppStorage::close(); }
  QTemporaryDir dir_;
  LoginMethodsCacheStorage cache;
};

TEST_F(LoginMethodsCacheTest, AddressesThatDifferInCaseAndBlanksShareOneEntry) {
  // The key is the prefix plus the address, trimmed and in lower case, port included. A blank
  // address has no key.
  EXPECT_EQ(LoginMethodsCacheStorage::cacheKey(" Manager.Example.com:8443 "),
            "login_methods_cache_manager.example.com:8443");
  EXPECT_EQ(LoginMethodsCacheStorage::cacheKey("  "), std::nullopt);

  LoginMethods methods;
  methods.set_selfregistration(true);
  methods.add_methods(pb::Auth::CREDENTIAL_PHONE_CODE);
  methods.add_methods(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  cache.write("  MANAGER.example.com ", methods);
  EXPECT_EQ(AppStorage::store().object("login_methods_cache_manager.example.com"),
            (QJsonObject{{"selfRegistration", true}, {"methods", QJsonArray{4, 1}}}));
  const auto back = cache.read("manager.example.com");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->selfregistration());
  EXPECT_EQ(numbers(back), (std::vector<int>{4, 1}));
  // The next write replaces the entry; nothing is kept for an empty address.
  cache.write("manager.example.com", LoginMethods());
  // The empty list proves that the entry exists: a missing one would give {-1}.
  EXPECT_EQ(numbers(cache.read("Manager.Example.Com")), (std::vector<int>{}));
  const auto keysBefore = AppStorage::store().keys().size();
  cache.write("", methods);
  EXPECT_EQ(AppStorage::store().keys().size(), keysBefore);
  EXPECT_EQ(cache.read(""), std::nullopt);
}

TEST_F(LoginMethodsCacheTest, ReadsWhatItCanOfAStrangeEntry) {
  struct Case {
    QJsonValue stored;
    std::optional<std::vector<int>> methods;  // nothing: no entry read
    bool selfRegistration;
  };
  // Entries are judged one by one. Whole numbers and numeric strings count, so 3.0, 0 and " 5"
  // give 3, 0 and 5, while "x", 2.5, true, -1 and the unknown 99 are dropped. Only a real true
  // switches self-registration on; "true" and 1 do not. A methods value that is no array gives an
  // empty list, and a stored value that is no object gives no entry.
  const std::vector<Case> cases = {
      {QJsonObject{{"methods", QJsonArray{"8", 99}}}, std::vector<int>{8}, false},
      {QJsonObject{{"methods", QJsonArray{3.0, "x", 2.5, true, -1, 0, " 5"}}, {"selfRegistration", "true"}},
       std::vector<int>{3, 0, 5}, false},
      {QJsonObject{{"selfRegistration", true}}, std::vector<int>{}, true},
      {QJsonObject{{"methods", "1,2"}, {"selfRegistration", 1}}, std::vector<int>{}, false},
      {QJsonArray{1, 2}, std::nullopt, false},
      {QJsonValue("text"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QJsonArray{c.stored}.at(0).toVariant().toString().toStdString());
    AppStorage::store().set("login_methods_cache_m.example", c.stored);
    const auto read = cache.read("m.example");
    if (!c.methods) {
      EXPECT_EQ(read, std::nullopt);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(numbers(read), *c.methods);
    EXPECT_EQ(read->selfregistration(), c.selfRegistration);
  }
}

TEST(GlobalConfigLoginMethodsX, EachGetterAnswersForItsOwnMethodOnly) {
  using X = GlobalConfigLoginMethodsX;
  const std::vector<std::pair<int, bool (*)(const LoginMethods&)>> getters = {
      {1, &X::usernameAndPassword}, {2, &X::phoneAndPassword}, {3, &X::emailAndPassword},
      {4, &X::phoneCode},           {5, &X::emailCode},        {6, &X::wechat},
      {7, &X::apple},               {8, &X::google},           {9, &X::passkey},
  };
  for (const auto& [number, getter] : getters) {
    SCOPED_TRACE(number);
    LoginMethods only;
    only.add_methods(static_cast<pb::Auth::CredentialMethod>(number));
    only.add_methods(static_cast<pb::Auth::CredentialMethod>(99));  // unknown to this client
    // Nine getters against nine methods make 81 checks, so a getter that also answers for a
    // neighbour is caught. The extra 99 must turn none of them on.
    for (const auto& [other, otherGetter] : getters) {
      EXPECT_EQ(otherGetter(only), other == number) << "getter of " << other;
    }
  }
  // A missing block: no methods, every getter false.
  const pb::GlobalConfig none;
  for (const auto& [number, getter] : getters) {
    // For an unset block Protobuf returns the default instance, so the getter receives a valid,
    // empty message.
    EXPECT_FALSE(getter(none.loginmethods()));
  }
}

}  // namespace
}  // namespace app
