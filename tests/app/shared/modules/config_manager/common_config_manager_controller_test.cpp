// Switching managers against two test managers: what is forgotten, when, and what
// the screen is told.
#include <gtest/gtest.h>

#include "app/shared/base/controller_registry.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/modules/config_manager/common_config_manager_controller.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace app::testing {
namespace {

using orbelan::net::GrpcInitErrorType;
using appbase::UiActionType;

// The test manager's host name, in any letter case, is loopback.
class TestHostResolver : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string host) override {
    if (QString::fromStdString(host).compare(QString::fromStdString(testmanager::TestManager::hostName()),
                                             Qt::CaseInsensitive) == 0) {
      co_return std::vector<std::string>{"127.0.0.1"};
    }
    co_return std::vector<std::string>{};
  }
};

class ConfigManagerSwitchTest : public SignInAppFixture {
 protected:
  ConfigManagerSwitchTest() { resolver = std::make_shared<TestHostResolver>(); }
  void SetUp() override {
    SignInAppFixture::SetUp();
    testmanager::Options options;
    options.sessionChecks = true;
    other = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(other->start(&error)) << error;
    join();
    controller = std::make_shared<CommonConfigManagerController>();
    for (auto type : {UiActionType::commonShowToast, UiActionType::commonLoading,
                      UiActionType::configManagerSwitchSuccess}) {
      controller->uiActionBus().intercept(type, record(type));
    }
    login = makeController();
    // As the login screen's view registers it.
    appbase::ControllerRegistry::instance().registerController(login, kLoginTag);
    loop.drain();
    posted.clear();
  }
  void TearDown() override {
    appbase::ControllerRegistry::instance().unregisterController<CommonLoginController>(kLoginTag);
    controller.reset();
    SignInAppFixture::TearDown();
    other.reset();
  }

  void signIn() {
    UserLoginStorage::setAccessToken(QStringLiteral("at-1"));
    AppStorage::store().set(storage_keys::kLastLoginMethod, QStringLiteral("password"));
    AppStorage::store().set(storage_keys::kLastLoginAccount, QStringLiteral("ann"));
  }
  bool signInKept() const {
    return UserLoginStorage::getAccessToken() == QStringLiteral("at-1") &&
           AppStorage::store().contains(storage_keys::kLastLoginMethod) &&
           AppStorage::store().contains(storage_keys::kLastLoginAccount);
  }
  bool signInGone() const {
    return UserLoginStorage::getAccessToken().isEmpty() &&
           !AppStorage::store().contains(storage_keys::kLastLoginMethod) &&
           !AppStorage::store().contains(storage_keys::kLastLoginAccount);
  }
  std::optional<GrpcInitErrorType> switchTo(const std::string& address) {
    auto result = await(controller->switchManager(QString::fromStdString(address)));
    settle(50);
    return result;
  }

  inline static const QString kLoginTag = QStringLiteral("login_under_test");
  std::unique_ptr<testmanager::TestManager> other;
  std::shared_ptr<CommonConfigManagerController> controller;
  std::shared_ptr<CommonLoginController> login;
};

TEST_F(ConfigManagerSwitchTest, TheSameManagerKeepsTheSignInAndAnotherForgetsIt) {
  signIn();
  // Blanks around the current address: the same manager.
  EXPECT_EQ(switchTo("  " + manager->address() + " "), GrpcInitErrorType::success);
  EXPECT_TRUE(signInKept());
  EXPECT_EQ(countOf(UiActionType::loginManagerChange), 0);
  EXPECT_EQ(toasts(), std::vector<QString>{i18n::tr(QStringLiteral("joinSuccess"))});
  EXPECT_EQ(countOf(UiActionType::configManagerSwitchSuccess), 1);
  EXPECT_FALSE(controller->isSwitching.value());

  posted.clear();
  EXPECT_EQ(switchTo(other->address()), GrpcInitErrorType::success);
  EXPECT_TRUE(signInGone());
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(other->address()));
  EXPECT_EQ(countOf(UiActionType::loginManagerChange), 1);
  EXPECT_EQ(countOf(UiActionType::configManagerSwitchSuccess), 1);
  EXPECT_EQ(toasts(true), std::vector<QString>{});
  // The loading overlay was shown and hidden once.
  EXPECT_EQ(countOf(UiActionType::commonLoading), 2);
  std::vector<bool> loading;
  for (const auto& action : posted) {
    if (action.type == UiActionType::commonLoading) loading.push_back(action.data1.toBool());
  }
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));
}

TEST_F(ConfigManagerSwitchTest, AnotherLetterCaseOfTheCurrentAddressCountsAsAnotherManager) {
  const std::string byName = manager->hostNameAddress();
  ASSERT_EQ(switchTo(byName), GrpcInitErrorType::success);
  signIn();
  userModel->userName.set(QStringLiteral("ann"));
  posted.clear();
  // The same manager, written in capitals: nothing is normalised.
  const std::string upper = QString::fromStdString(byName).toUpper().toStdString();
  EXPECT_EQ(switchTo(upper), GrpcInitErrorType::success);
  EXPECT_TRUE(signInGone());
  EXPECT_TRUE(userModel->userName.value().isEmpty());
  EXPECT_EQ(countOf(UiActionType::loginManagerChange), 1);
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(upper));
}

TEST_F(ConfigManagerSwitchTest, AFailedJoinTouchesNothingOfTheSignIn) {
  signIn();
  struct Case {
    const char* name;
    std::string address;
    GrpcInitErrorType verdict;
    GrpcInitErrorType expected;
    const char* toast;  // nullptr: none
  } cases[] = {
      {"bad format", "no_dots_here", GrpcInitErrorType::success, GrpcInitErrorType::invalidAddressFormat,
       "invalidAddressFormat"},
      {"nobody listens", "127.0.0.1:1", GrpcInitErrorType::success, GrpcInitErrorType::connectionError,
       "connectionErrorManager"},
      {"version refused", other->address(), GrpcInitErrorType::incompatible, GrpcInitErrorType::incompatible,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posted.clear();
    versionVerdict = c.verdict;
    client->useTls().set(false);
    EXPECT_EQ(switchTo(c.address), c.expected);
    EXPECT_TRUE(signInKept());
    EXPECT_EQ(countOf(UiActionType::configManagerSwitchSuccess), 0);
    EXPECT_EQ(countOf(UiActionType::loginManagerChange), 0);
    EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(manager->address()));
    EXPECT_FALSE(controller->isSwitching.value());
    if (c.toast != nullptr) {
      EXPECT_EQ(toasts(true), std::vector<QString>{i18n::tr(QString::fromLatin1(c.toast))});
    } else {
      EXPECT_TRUE(toasts().empty());
    }
    if (c.expected == GrpcInitErrorType::connectionError) EXPECT_TRUE(client->useTls().value());
    // The endpoint stays on the manager in use.
    EXPECT_EQ(client->host() + ":" + std::to_string(client->grpcPort()), manager->address());
  }

  // The next call goes to the first manager only.
  manager->clearCalls();
  other->clearCalls();
  EXPECT_EQ(await(client->ensureReady()), true);
  EXPECT_FALSE(manager->calls("Ping").empty());
  EXPECT_TRUE(other->calls("Ping").empty());
}

TEST_F(ConfigManagerSwitchTest, BlanksNeverJoinAndASecondSubmitWhileSwitchingDoesNothing) {
  ASSERT_TRUE(await(controller->setAddress(QString())));
  EXPECT_EQ(controller->errorText.value(), i18n::tr(QStringLiteral("addressEmpty")));
  EXPECT_EQ(countOf(UiActionType::commonLoading), 0);

  versionVerdict = GrpcInitErrorType::success;
  auto first = std::make_shared<std::optional<GrpcInitErrorType>>();
  auto running = keepInto(controller->switchManager(QString::fromStdString(other->address())), first);
  EXPECT_TRUE(controller->isSwitching.value());
  auto second = await(controller->switchManager(QString::fromStdString(other->address())));
  EXPECT_EQ(second, GrpcInitErrorType::connectionError);
  pumpUntil([&] { return first->has_value(); });
  EXPECT_EQ(*first, GrpcInitErrorType::success);
  // One join only: one success toast, no error toast from the refused second.
  EXPECT_EQ(toasts(), std::vector<QString>{i18n::tr(QStringLiteral("joinSuccess"))});

  // A valid submit clears the error line.
  ASSERT_TRUE(await(controller->setAddress(QString::fromStdString(other->address()))));
  EXPECT_FALSE(controller->errorText.value());
}

}  // namespace
}  // namespace app::testing
