// The manager switch's world: the sign-in fixture joined to its first test manager,
// a second test manager, the switch controller with its posted actions recorded and
// a live login controller registered as the login screen registers it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/base/controller_registry.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/modules/config_manager/common_config_manager_controller.h"
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace app::testing {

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
    for (auto type : {appbase::UiActionType::commonShowToast, appbase::UiActionType::commonLoading,
                      appbase::UiActionType::configManagerSwitchSuccess}) {
      controller->uiActionBus().intercept(type, record(type));
    }
    login = makeController();
    // As the login screen's view registers it.
    appbase::ControllerRegistry::instance().registerController(login, kLoginTag);
    loop.drain();
    posted.clear();
  }
  void TearDown() override {
    // The login controller's ready step starts the invitation hand-over's stage wait: let it end.
    loop.advance(InvitationHandoverCoordinator::kStageDelay);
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
  std::optional<orbelan::net::GrpcInitErrorType> switchTo(const std::string& address) {
    auto result = await(controller->switchManager(QString::fromStdString(address)));
    settle(50);
    return result;
  }

  inline static const QString kLoginTag = QStringLiteral("login_under_test");
  std::unique_ptr<testmanager::TestManager> other;
  std::shared_ptr<CommonConfigManagerController> controller;
  std::shared_ptr<CommonLoginController> login;
};

}  // namespace app::testing
