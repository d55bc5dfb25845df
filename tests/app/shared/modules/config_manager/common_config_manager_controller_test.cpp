// Switching managers against two test managers: what is forgotten, when, and what
// the screen is told.
#include <gtest/gtest.h>

#include "app/shared/common/i18n/translator.h"
#include "tests/app/shared/modules/config_manager/config_manager_switch_fixture.h"

namespace app::testing {
namespace {

using orbelan::net::GrpcInitErrorType;
using appbase::UiActionType;

// Both halves get the same success result from the join; only the address decides whether the
// sign-in survives. The first half passes the current address with blanks around it, so the
// comparison has to run on the trimmed text.
TEST_F(ConfigManagerSwitchTest, TheSameManagerKeepsTheSignInAndAnotherForgetsIt) {
  signIn();
  // Blanks around the current address: the same manager.
  EXPECT_EQ(switchTo("  " + manager->address() + " "), GrpcInitErrorType::success);
  EXPECT_TRUE(signInKept());
  EXPECT_EQ(countOf(UiActionType::loginManagerChange), 0);
  EXPECT_EQ(toasts(), std::vector<QString>{i18n::tr(QStringLiteral("joinSuccess"))});
  EXPECT_EQ(countOf(UiActionType::configManagerSwitchSuccess), 1);
  EXPECT_FALSE(controller->isSwitching.value());

  // Actions pile up in posted, so it is emptied between the halves. Otherwise the success action
  // of the first switch would still be there and the count expected as 1 below would be 2.
  posted.clear();
  EXPECT_EQ(switchTo(other->address()), GrpcInitErrorType::success);
  EXPECT_TRUE(signInGone());
  EXPECT_EQ(yarvManager->currentAddress.value(), QString::fromStdString(other->address()));
  EXPECT_EQ(countOf(UiActionType::loginManagerChange), 1);
  EXPECT_EQ(countOf(UiActionType::configManagerSwitchSuccess), 1);
  EXPECT_EQ(toasts(true), std::vector<QString>{});
  // The loading overlay was shown and hidden once.
  EXPECT_EQ(countOf(UiActionType::commonLoading), 2);
  // A count of 2 would also hold for two shows in a row, so the flags are collected in posting
  // order: true for shown first, then false for hidden.
  std::vector<bool> loading;
  for (const auto& action : posted) {
    if (action.type == UiActionType::commonLoading) loading.push_back(action.data1.toBool());
  }
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));
}

TEST_F(ConfigManagerSwitchTest, AnotherLetterCaseOfTheCurrentAddressCountsAsAnotherManager) {
  // The host name form has letters for toUpper to change. The sign-in comes only after this
  // switch, because moving to another spelling of the address already counts as another manager
  // and would forget it.
  const std::string byName = manager->hostNameAddress();
  ASSERT_EQ(switchTo(byName), GrpcInitErrorType::success);
  signIn();
  // A known name is set so that the empty value checked after the switch shows it was cleared.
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
    // What the version check is told to answer, against the result the whole join should give. The
    // first two cases leave it at success, so their failure has to come from the address format or
    // the connection.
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
    // Reset in each round, so that finding it true after the connection error shows that this
    // round's join turned it on.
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
      // The refused version has to stay silent altogether, so the unfiltered list is checked here.
      EXPECT_TRUE(toasts().empty());
    }
    if (c.expected == GrpcInitErrorType::connectionError) EXPECT_TRUE(client->useTls().value());
    // The endpoint stays on the manager in use.
    EXPECT_EQ(client->host() + ":" + std::to_string(client->grpcPort()), manager->address());
  }

  // The next call goes to the first manager only.
  manager->clearCalls();
  // Both call lists are emptied because the joins above may have left calls on either manager; a
  // Ping found below then belongs to ensureReady.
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
  // Stays empty until the first switch has ended, which is what pumpUntil waits for below.
  auto first = std::make_shared<std::optional<GrpcInitErrorType>>();
  auto running = keepInto(controller->switchManager(QString::fromStdString(other->address())), first);
  // The flag is up as soon as switchManager has been called, before the test pumps the loop for a
  // result. That is what lets the second call be turned away.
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
