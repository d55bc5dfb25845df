// The invitation's manager calls against the test manager: the code goes out as
// given, and a redeem that answers too late is not sent again.
#include <gtest/gtest.h>

#include "app/kit/locator.h"
#include "app/shared/modules/invitation/repository_invitation_api.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;

// Sends preview and redeem through the repository registered in the locator and reads back what
// the test manager received. The API functions are static and find the repository themselves, so
// it has to be registered after the base set-up and removed before the base tear-down.
class RepositoryInvitationApiTest : public CallLayerFixture {
 protected:
  void SetUp() override {
    CallLayerFixture::SetUp();
    signIn("acct-1");
    kit::Locator::instance().put(std::make_shared<app::UserRepository>(*client, refresh, reconnect));
  }
  void TearDown() override {
    kit::Locator::instance().remove<app::UserRepository>({}, true);
    CallLayerFixture::TearDown();
  }
};

TEST_F(RepositoryInvitationApiTest, PreviewAndRedeemCarryTheCodeAndARedeemIsNeverRepeated) {
  pb::Invitation::Preview preview;
  preview.set_spacename("Team A");
  preview.set_outcome("eligible");
  manager->on("InvitationPreview").reply(Reply::answer(preview));
  auto previewed = await(app::RepositoryInvitationApi::preview(QStringLiteral("a b+c d")));
  ASSERT_TRUE(previewed && previewed->isSuccess);
  EXPECT_EQ(previewed->data->spacename(), "Team A");
  ASSERT_EQ(manager->calls("InvitationPreview").size(), 1u);
  // Blanks and the plus sign arrive unchanged, so the code is not URL-encoded on its way.
  EXPECT_EQ(manager->calls("InvitationPreview")[0].request<pb::Invitation::Code>().code(), "a b+c d");

  // After a missed deadline the caller cannot know whether the manager already used the code, so
  // exactly one call may be recorded.
  manager->on("InvitationRedeem").once(Reply::pastDeadline());
  auto redeemed = await(app::RepositoryInvitationApi::redeem(QStringLiteral("c-1")));
  ASSERT_TRUE(redeemed);
  EXPECT_FALSE(redeemed->isSuccess);
  EXPECT_EQ(manager->calls("InvitationRedeem").size(), 1u);

  // Without a repository the call still completes, with an unsuccessful result the caller can
  // handle.
  kit::Locator::instance().remove<app::UserRepository>({}, true);
  auto missing = await(app::RepositoryInvitationApi::preview(QStringLiteral("c-1")));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->isSuccess);
}

}  // namespace
}  // namespace calltest
