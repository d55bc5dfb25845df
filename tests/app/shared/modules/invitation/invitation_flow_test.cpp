// The invitation flow against scripted InvitationPreview and InvitationRedeem
// answers, with the dialog as a recording stand-in.
#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <deque>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/modules/invitation/invitation_dialog.h"
#include "app/shared/modules/invitation/invitation_flow.h"
#include "app/shared/net/user_repository/user_repository.h"
#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;
using app::InvitationDialogAction;
using app::InvitationDialogKind;
using app::InvitationFlowExit;

// Runs invitation flows from code to exit against a scripted manager, with hooks supplied by the
// fixture. A run previews the code, then usually asks for a dialog; the hook records the request
// in dialogs and answers it from choices, and a join leads on to a redeem. Toasts collect in
// messages and errors. Manager answers and choices have to be queued before start(), because that
// helper waits for the flow's result. The double-click test shows the real dialog in a navigator
// instead and polls for the result while it clicks.
pb::Invitation::Preview previewOf(const std::string& outcome, const std::string& name = "Team A") {
  pb::Invitation::Preview preview;
  preview.set_spaceid("space-1");
  preview.set_spacename(name);
  preview.set_inviteeemail("ann@example.com");
  preview.set_outcome(outcome);
  return preview;
}
// Uses the same space id as previewOf, while the name is left to the caller: an empty one tests
// the fallback to the previewed name, a different one shows which of the two wins.
pb::Invitation::Redeemed redeemedOf(const std::string& name) {
  pb::Invitation::Redeemed redeemed;
  redeemed.set_spaceid("space-1");
  redeemed.set_spacename(name);
  return redeemed;
}

class InvitationFlowTest : public CallLayerFixture {
 protected:
  // A dialog choice; "join" runs the dialog's join operation.
  struct Choice {
    InvitationDialogAction action;
    // When set, the hook takes its result from request.join() and does not read action.
    bool join = false;
  };

  void SetUp() override {
    CallLayerFixture::SetUp();
    signIn("acct-1");
    // The flow gets no repository from the fixture directly; registering one here, built on the
    // fixture's client, lets its calls reach the scripted manager.
    kit::Locator::instance().put(std::make_shared<app::UserRepository>(*client, refresh, reconnect));
    auto& h = flow.hooks;
    // The hooks capture the fixture and read signedIn and email on each call, so a test can change
    // both between two starts of the same flow.
    h.isLoggedIn = [this] { return signedIn; };
    h.currentAccount = [this] { return std::pair<QString, QString>{email, QStringLiteral("ann")}; };
    h.showMessage = [this](QString text) { messages.push_back(text); };
    h.showError = [this](QString text) { errors.push_back(text); };
    // The request is taken by value because it must outlive the co_await below. A coroutine lambda
    // reaches its captures through the closure object, so that object has to live until the dialog
    // is answered.
    h.showDialog = [this](app::InvitationDialogRequest request)
        -> kit::Task<std::optional<app::InvitationDialogResult>> {
      dialogs.push_back(request);
      // With no choice queued the dialog gives no result, which the flow treats as a dismissal and
      // ends with closed.
      if (choices.empty()) co_return std::nullopt;
      const Choice choice = choices.front();
      choices.pop_front();
      if (choice.join) {
        auto joining = request.join();
        auto result = co_await joining;
        // A join without a result counts as dismissed, so the flow still gets an answer.
        if (!result) co_return app::InvitationDialogResult{InvitationDialogAction::dismissed, {}, {}};
        co_return result;
      }
      co_return app::InvitationDialogResult{choice.action, {}, {}};
    };
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the repository leaves the locator before the base fixture, whose
    // client it was built on, is torn down.
    kit::Locator::instance().remove<app::UserRepository>({}, true);
    CallLayerFixture::TearDown();
  }
  // Awaits a task and stores its value where a polling test can see it. Both parameters are taken
  // by value, so they live in the coroutine frame across the suspension, and out is shared so that
  // the caller can still read it afterwards.
  template <typename T>
  static kit::Task<void> keep(kit::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await task);
  }
  // Searches the window's whole object tree and returns null while no dialog is open, so it can be
  // called repeatedly from a polling condition.
  static app::InvitationDialog* findDialog(const QWidget& window) {
    for (QObject* object : window.findChildren<QObject*>()) {
      if (auto* dialog = dynamic_cast<app::InvitationDialog*>(object)) return dialog;
    }
    return nullptr;
  }
  // If await yields no value the result reads as busy, an exit that none of these tests expects,
  // so a flow that never ends fails the exit checks.
  app::InvitationFlowResult start(const QString& code, bool autoJoin = false) {
    return await(flow.start(code, autoJoin)).value_or(app::InvitationFlowResult{InvitationFlowExit::busy, {}});
  }

  app::InvitationFlow flow;
  bool signedIn = true;
  QString email = QStringLiteral("ann@example.com");
  // Taken from the front, one for each dialog shown; a choice left over would answer the next
  // dialog of the same test.
  std::deque<Choice> choices;
  std::vector<app::InvitationDialogRequest> dialogs;
  std::vector<QString> messages, errors;
};

// Each row is one preview with no choice queued. Being signed out decides first: "already_member"
// still gives the invite dialog. Otherwise the outcome, the bound e-mail or the error code picks
// the kind.
TEST_F(InvitationFlowTest, TheDialogKindFollowsTheSignInAndTheManagersAnswer) {
  // An account carrying this value counts as having no e-mail, so "wrong_account" turns into
  // unboundEmail and the account label falls back to the name "ann".
  const QString unbound = app::InvitationOutcome::kUnboundPlaceholder;
  struct Case {
    const char* name;
    bool signedIn;
    QString email;
    Reply reply;
    std::optional<InvitationDialogKind> kind;  // none: a failure toast, no dialog
    QString currentAccount;
  } cases[] = {
      {"signed out, already a member", false, {}, Reply::answer(previewOf("already_member")),
       InvitationDialogKind::invite, {}},
      {"eligible", true, email, Reply::answer(previewOf("eligible")), InvitationDialogKind::eligible, {}},
      {"member", true, email, Reply::answer(previewOf("Already_Member")), InvitationDialogKind::alreadyMember, {}},
      {"wrong account", true, email, Reply::answer(previewOf("wrong_account")), InvitationDialogKind::wrongAccount,
       email},
      {"no e-mail bound", true, unbound, Reply::answer(previewOf("wrong_account")),
       InvitationDialogKind::unboundEmail, QStringLiteral("ann")},
      {"unknown outcome", true, email, Reply::answer(previewOf("revoked")), InvitationDialogKind::invalid, {}},
      {"mapped code", true, email,
       Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "yarv.invitation.invalid"), InvitationDialogKind::invalid,
       {}},
      {"unmapped code", true, email, Reply::error(grpc::StatusCode::NOT_FOUND, "shared.invitation.not_found"),
       std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are emptied for each row, since the checks below expect exact sizes.
    dialogs.clear();
    errors.clear();
    signedIn = c.signedIn;
    // The rows copied email when the table was built, so this assignment does not alter the rows
    // still to come.
    email = c.email;
    manager->on("InvitationPreview").once(c.reply);
    const auto result = start(QStringLiteral(" c-1 "));
    if (c.kind) {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].kind, *c.kind);
      EXPECT_EQ(dialogs[0].currentAccount, c.currentAccount);
      // Only the eligible dialog is handed a join operation.
      EXPECT_EQ(static_cast<bool>(dialogs[0].join), *c.kind == InvitationDialogKind::eligible);
      EXPECT_EQ(result.exit, InvitationFlowExit::closed);  // no context: dismissed
      EXPECT_TRUE(errors.empty());
    } else {
      // An unmapped error code gives one toast and the failed exit, whereas the mapped code in the
      // row before it opens a dialog with no toast.
      EXPECT_TRUE(dialogs.empty());
      EXPECT_EQ(result.exit, InvitationFlowExit::failed);
      EXPECT_EQ(errors.size(), 1u);
    }
  }
  // The padded " c-1 " reaches the manager trimmed.
  EXPECT_EQ(manager->calls("InvitationPreview").back().request<pb::Invitation::Code>().code(), "c-1");
  EXPECT_EQ(start(QStringLiteral("   ")).exit, InvitationFlowExit::closed);
  // Eight rows made eight calls, so the blank code above was turned away before any request.
  EXPECT_EQ(manager->calls("InvitationPreview").size(), 8u);
}

TEST_F(InvitationFlowTest, AnAutomaticJoinNeedsNoDialogAndFallsBackToItWhenTheJoinFails) {
  // reply() keeps answering, so this one preview serves both starts, while each redeem answer is
  // queued with once().
  manager->on("InvitationPreview").reply(Reply::answer(previewOf("eligible")));
  manager->on("InvitationRedeem").once(Reply::answer(redeemedOf("")));
  auto result = start(QStringLiteral("c-1"), true);
  EXPECT_EQ(result.exit, InvitationFlowExit::joined);
  EXPECT_EQ(result.spaceId, QStringLiteral("space-1"));
  EXPECT_TRUE(dialogs.empty());
  // The redeemed name is empty: the previewed one is used.
  EXPECT_EQ(messages, std::vector<QString>{i18n::tr(QStringLiteral("invitationJoined"),
                                                    {{QStringLiteral("name"), QStringLiteral("Team A")}})});

  // An unmapped redeem error gives one toast, then the eligible dialog opens as it would without
  // the automatic join; dismissing it ends the flow with closed.
  manager->on("InvitationRedeem").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.unknown"));
  choices.push_back({InvitationDialogAction::dismissed});
  result = start(QStringLiteral("c-1"), true);
  EXPECT_EQ(errors.size(), 1u);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, InvitationDialogKind::eligible);
  EXPECT_EQ(result.exit, InvitationFlowExit::closed);
}

// The first dialog joins, the redeem answers "already_member", and the flow previews again instead
// of reporting an error. The second preview leads to the alreadyMember dialog, whose enterSpace
// choice ends the flow with the space id.
TEST_F(InvitationFlowTest, AMappedRedeemCodePreviewsAgainWithoutAToast) {
  manager->on("InvitationPreview")
      .once(Reply::answer(previewOf("eligible")))
      .reply(Reply::answer(previewOf("already_member")));
  manager->on("InvitationRedeem").once(Reply::error(grpc::StatusCode::FAILED_PRECONDITION,
                                                    "yarv.invitation.already_member"));
  choices.push_back({InvitationDialogAction::joined, true});
  choices.push_back({InvitationDialogAction::enterSpace});
  const auto result = start(QStringLiteral("c-1"));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].kind, InvitationDialogKind::alreadyMember);
  EXPECT_EQ(result.exit, InvitationFlowExit::enteredSpace);
  EXPECT_EQ(result.spaceId, QStringLiteral("space-1"));
  // Entering the space from the second dialog sends no further redeem.
  EXPECT_EQ(manager->calls("InvitationRedeem").size(), 1u);
}

TEST_F(InvitationFlowTest, TheCardsJoinPressedTwiceRedeemsOnce) {
  QWidget window;
  window.resize(800, 600);
  auto* layout = new QVBoxLayout(&window);
  auto* host = new QStackedWidget(&window);
  layout->addWidget(host);
  kit::Navigator navigator(host);
  navigator.define("/home", [](const QVariant&) { return new QWidget; });
  auto home = navigator.push("/home");
  // The real dialog opens through the root navigator, so one with a page on it has to be in place
  // before the flow starts.
  appui::setRootNavigator(&navigator, &window);
  window.show();
  // Replaces the recording hook, so dialogs and choices play no part in this test.
  flow.hooks.showDialog = [](app::InvitationDialogRequest request) {
    return app::InvitationDialog::show(std::move(request));
  };
  manager->on("InvitationPreview").reply(Reply::answer(previewOf("eligible")));
  // The delay keeps the first redeem unanswered while the second click arrives; an immediate
  // answer could close the dialog first and prove nothing.
  manager->on("InvitationRedeem").reply(Reply::delayed(200ms, Reply::answer(redeemedOf("Team B"))));

  auto out = std::make_shared<std::optional<app::InvitationFlowResult>>();
  // Started without waiting for its result, because the test still has to click inside the dialog
  // that the flow is waiting on.
  auto running = keep(flow.start(QStringLiteral("c-1")), out);
  app::InvitationDialog* dialog = nullptr;
  // The dialog appears only after the preview has been answered, hence the polling.
  pumpUntil([&] { return (dialog = findDialog(window)) != nullptr; });
  ASSERT_NE(dialog, nullptr);
  QWidget* join = dialog->primaryButton();
  ASSERT_NE(join, nullptr);
  QTest::mouseClick(join, Qt::LeftButton, {}, join->rect().center());
  QTest::mouseClick(join, Qt::LeftButton, {}, join->rect().center());
  pumpUntil([&] { return out->has_value(); });
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((*out)->exit, InvitationFlowExit::joined);
  EXPECT_EQ(manager->calls("InvitationRedeem").size(), 1u);
  // The redeemed name "Team B" wins over the previewed "Team A".
  EXPECT_EQ(messages, std::vector<QString>{i18n::tr(QStringLiteral("invitationJoined"),
                                                    {{QStringLiteral("name"), QStringLiteral("Team B")}})});
  EXPECT_FALSE(navigator.hasModal());
  // The navigator and the window are locals, so the global pointers to them are cleared before
  // they go out of scope.
  appui::setRootNavigator(nullptr, nullptr);
}

// Three runs take different paths: a failed automatic join followed by a dialog, an unmapped
// preview error, and a mapped one that opens the invalid dialog. The codes share the prefix
// "secret-code", so one search covers them all.
TEST_F(InvitationFlowTest, TheCodeNeverReachesTheLog) {
  // Drops what the sign-in may have logged, so the non-empty check below speaks for these runs
  // alone.
  logs->clear();
  manager->on("InvitationPreview")
      .once(Reply::answer(previewOf("eligible")))
      .once(Reply::error(grpc::StatusCode::NOT_FOUND, "shared.invitation.not_found"))
      .reply(Reply::error(grpc::StatusCode::FAILED_PRECONDITION, "yarv.invitation.invalid"));
  manager->on("InvitationRedeem").reply(Reply::error(grpc::StatusCode::INTERNAL, "shared.unknown"));
  choices.push_back({InvitationDialogAction::dismissed});
  start(QStringLiteral("secret-code-41"), true);
  start(QStringLiteral("secret-code-42"));
  start(QStringLiteral("secret-code-43"));
  // Only the first run had an eligible preview, so only that one got as far as a redeem.
  EXPECT_EQ(manager->calls("InvitationRedeem").size(), 1u);
  // The calls are logged, without their code.
  EXPECT_FALSE(logs->text().isEmpty());
  EXPECT_FALSE(logged(QStringLiteral("secret-code"))) << logs->text().toStdString();
}

}  // namespace
}  // namespace calltest
