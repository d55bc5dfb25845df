// The link router over a linked messenger pair whose runner side is the fake
// plug-in: which links reach which consumer, the held invitation, the launch link
// and the attribution a "yarv://open" link leaves for the next sign-in.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/registration_attribution_storage.h"
#include "app/shared/modules/attribution/registration_attribution_service.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/fake_plugin/fake_plugin.h"
#include "tests/support/kit/virtual_loop.h"
#include "ui_engine/channels/method_channel.h"

namespace app {
namespace {

using Kind = AppDeepLinkRouterService::LinkKind;

class DeepLinkRouterTest : public ::testing::Test {
 protected:
  // Only the messenger is handed over here. Each test calls initialize() itself, so it can set
  // plug-in replies or the invitation handler before or after that call.
  DeepLinkRouterTest() {
    uiengine::BinaryMessenger::link(runner, application);
    router.setMessenger(&application);
  }

  // The lambda keeps a reference to `into`, so the vector has to outlive every call of the
  // handler. The co_return is what makes the body a coroutine that yields a task.
  AppDeepLinkRouterService::Handler recorder(std::vector<QString>& into) {
    return [&into](QString link) -> kit::Task<void> {
      into.push_back(std::move(link));
      co_return;
    };
  }
  // The runner forwards a link as "onUri"; the answer's kind.
  uiengine::MethodResult forward(uiengine::Value argument) {
    // The channel is opened on the runner end under the router's own channel name, so the call
    // crosses the link and arrives at the router on the application end.
    uiengine::MethodChannel channel(runner, AppDeepLinkRouterService::kChannel);
    auto answer = loop.run(channel.call("onUri", std::move(argument)));
    // A call that brings back no answer turns into a NO_ANSWER failure, so a test's ok() check
    // fails instead of reading an empty result.
    return answer.value_or(uiengine::MethodResult::failure({"NO_ANSWER", "", {}}));
  }

  testsupport::VirtualLoop loop;
  uiengine::BinaryMessenger runner;
  uiengine::BinaryMessenger application;
  testsupport::FakePlugin plugin{runner, AppDeepLinkRouterService::kChannel};
  AppDeepLinkRouterService router;
  std::vector<QString> opened;
  std::vector<QString> invited;
};

TEST(DeepLinkClassify, OnlyOpenAndInviteLinksWithinTheLengthAreRouted) {
  // The prefix is 22 characters long, so 8170 letters bring a link to exactly 8192, the longest
  // one accepted. One letter more makes 8193, and the link is ignored.
  const QString invitePrefix = QStringLiteral("orbelan://invite?code=");
  // Scheme and host match in any letter case but only as a pair: yarv goes with open and orbelan
  // with invite, and swapping them gives ignored. User info before the host, a space in or before
  // the link and an unclosed bracket also lead to ignored.
  struct Case {
    QString link;
    Kind expected;
  } cases[] = {
      {QStringLiteral("yarv://open?utm_source=ins"), Kind::openApp},
      {QStringLiteral("YARV://OPEN"), Kind::openApp},
      {QStringLiteral("orbelan://invite?v=2&code=a&manager=m.example"), Kind::invitation},
      {QStringLiteral("Orbelan://Invite/"), Kind::invitation},
      {invitePrefix + QString(8192 - invitePrefix.size(), QLatin1Char('a')), Kind::invitation},
      {invitePrefix + QString(8193 - invitePrefix.size(), QLatin1Char('a')), Kind::ignored},
      {QString(), Kind::ignored},
      {QStringLiteral("orbelan://someone@invite?code=a"), Kind::ignored},
      {QStringLiteral("orbelan://user:pw@invite?code=a"), Kind::ignored},
      {QStringLiteral("yarv://invite?utm_source=ins"), Kind::ignored},
      {QStringLiteral("orbelan://open"), Kind::ignored},
      {QStringLiteral("https://invite.example/?code=a"), Kind::ignored},
      {QStringLiteral("orbelan://inv ite"), Kind::ignored},
      {QStringLiteral("orbelan://[invite"), Kind::ignored},
      {QStringLiteral(" orbelan://invite"), Kind::ignored},
  };
  for (const Case& c : cases) {
    // The failure text is cut to 60 characters because two of the links run to more than 8000.
    EXPECT_EQ(AppDeepLinkRouterService::classify(c.link), c.expected) << c.link.left(60).toStdString();
  }
}

TEST_F(DeepLinkRouterTest, AnInvitationBeforeItsConsumerIsHeldAndOnlyTheNewestIsHandedOver) {
  // initialize() receives the consumer of open links only, so the two invitations that follow have
  // nobody to take them yet. Both calls are still answered with success.
  ASSERT_TRUE(loop.run(router.initialize(recorder(opened))));
  EXPECT_TRUE(forward(uiengine::Value("orbelan://invite?code=first")).ok());
  EXPECT_TRUE(forward(uiengine::Value("orbelan://invite?code=second")).ok());
  EXPECT_TRUE(invited.empty());

  router.setInvitationHandler(recorder(invited));
  // Draining lets work queued by the hand-over finish before the recorder is read.
  loop.drain();
  ASSERT_EQ(invited.size(), 1u);
  EXPECT_EQ(invited[0], QStringLiteral("orbelan://invite?code=second"));
  EXPECT_FALSE(router.heldInvitationLink());

  // From now on links go straight to the consumer.
  EXPECT_TRUE(forward(uiengine::Value("orbelan://invite?code=third")).ok());
  // Two entries are "second" and "third"; "first" was overwritten while held and never reaches the
  // consumer.
  EXPECT_EQ(invited.size(), 2u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(DeepLinkRouterTest, OnUriAnswersNullForAnythingAndOnlyTextIsRouted) {
  router.setInvitationHandler(recorder(invited));
  ASSERT_TRUE(loop.run(router.initialize(recorder(opened))));

  // A number is no link, yet the answer is a success holding null, the same as for a routed link,
  // so the runner can't tell from it whether anything was opened.
  const auto number = forward(uiengine::Value(std::int64_t{42}));
  EXPECT_TRUE(number.ok());
  EXPECT_TRUE(number.value().isNull());
  EXPECT_TRUE(forward(uiengine::Value()).ok());
  // forward() is tied to "onUri", so another method name needs its own channel. The link sent with
  // it must not be routed.
  uiengine::MethodChannel channel(runner, AppDeepLinkRouterService::kChannel);
  EXPECT_TRUE(loop.run(channel.call("other", uiengine::Value("yarv://open?utm_source=ins")))->ok());
  EXPECT_TRUE(forward(uiengine::Value("yarv://open?utm_source=ins")).ok());

  // The same link was sent twice, once under "other" and once under "onUri". A single entry shows
  // that the method name decides.
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("yarv://open?utm_source=ins")});
  EXPECT_TRUE(invited.empty());
}

TEST_F(DeepLinkRouterTest, AFailingConsumerFailsTheForwardedCall) {
  ASSERT_TRUE(loop.run(router.initialize(recorder(opened))));
  router.setInvitationHandler([](QString) -> kit::Task<void> {
    throw std::runtime_error("consumer broke");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // plain call before any task existed, and the test would cover a different path.
    co_return;
  });
  const auto answer = forward(uiengine::Value("orbelan://invite?code=a"));
  EXPECT_EQ(answer.kind(), uiengine::MethodResult::Kind::Error);
}

TEST_F(DeepLinkRouterTest, TheLaunchLinkIsAskedForOnceAndEveryRunnerAnswerIsSurvived) {
  // `opens` is the number of links that initialize() itself must hand to the consumer. Only a text
  // reply to "startListening" counts as a launch link.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::size_t opens;
  } cases[] = {
      {"a launch link", [&] { plugin.setReply("startListening", uiengine::Value("yarv://open?utm_source=ins")); }, 1},
      {"null", [&] { plugin.setReply("startListening", uiengine::Value()); }, 0},
      {"not implemented", [&] { plugin.setReply("startListening", uiengine::NotImplemented{}); }, 0},
      {"runner error", [&] { plugin.setReply("startListening", uiengine::PlatformError{"E", "x", {}}); }, 0},
      {"unplugged", [&] { plugin.unplug(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppDeepLinkRouterService fresh;
    fresh.setMessenger(&application);
    // Plugging in comes before the script, or it would undo the script that unplugs. Clearing the
    // calls makes the later count belong to this round alone.
    plugin.plugIn();
    plugin.clearCalls();
    c.script();
    std::vector<QString> launched;
    ASSERT_TRUE(loop.run(fresh.initialize(recorder(launched))));
    EXPECT_TRUE(fresh.isInitialized());
    EXPECT_EQ(launched.size(), c.opens);

    // A second initialize swaps the handler but asks nothing again.
    std::vector<QString> later;
    plugin.plugIn();
    ASSERT_TRUE(loop.run(fresh.initialize(recorder(later))));
    // The unplugged round stays at 0 even though the plug-in is back before the second
    // initialize(), so a failed first question is not repeated. The name is compared as
    // std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(plugin.callCount("startListening"), c.name == std::string("unplugged") ? 0u : 1u);
    EXPECT_TRUE(forward(uiengine::Value("yarv://open?utm_source=ins")).ok());
    EXPECT_EQ(later.size(), 1u);
    // The first handler gains nothing from the forwarded link: the second initialize() replaced
    // it, not added to it.
    EXPECT_EQ(launched.size(), c.opens);
  }
}

TEST_F(DeepLinkRouterTest, AnOpenAppLinkLeavesTheAttributionForTheNextSignIn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(loop.run(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>())));

  // The reply has to be set before attribution.initialize(), which is what brings the launch link
  // through the router into storage.
  plugin.setReply("startListening", uiengine::Value("yarv://open?utm_source=ins"));
  RegistrationAttributionService attribution(router);
  ASSERT_TRUE(loop.run(attribution.initialize()));
  auto stored = RegistrationAttributionStorage::read();
  ASSERT_TRUE(stored);
  // The short form "ins" in the link is stored as "instagram", so the record does not hold the raw
  // query value.
  EXPECT_EQ(stored->utmSource, QStringLiteral("instagram"));
  EXPECT_EQ(stored->platform, QStringLiteral("windows"));

  // A link without campaign data leaves the older record alone; a newer one replaces it.
  EXPECT_TRUE(forward(uiengine::Value("yarv://open?utm_source=direct")).ok());
  EXPECT_EQ(RegistrationAttributionStorage::read()->utmSource, QStringLiteral("instagram"));
  EXPECT_TRUE(forward(uiengine::Value("yarv://open?utm_source=tiktok&utm_campaign=spring")).ok());
  stored = RegistrationAttributionStorage::read();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->utmSource, QStringLiteral("tiktok"));
  EXPECT_EQ(stored->utmCampaign, QStringLiteral("spring"));
  // Storage is closed while its folder still exists; `dir` deletes the folder when the test's
  // scope ends.
  AppStorage::close();
}

}  // namespace
}  // namespace app
