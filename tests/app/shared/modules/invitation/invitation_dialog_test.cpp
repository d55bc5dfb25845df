// The invitation card on the root navigator: each kind's content and buttons, the
// busy join, the one close, Escape and the flow's supersede request.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/kit/future.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/modules/invitation/invitation_dialog.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace app {
namespace {

using Kind = InvitationDialogKind;
using Action = InvitationDialogAction;

// Expected texts go through the translator too, so the tests compare by key and not by wording.
QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The outer optional stays empty while the card is open; once it has ended, the inner one holds
// the result, or nothing if there was none. The coroutine shares ownership of the holder, so it
// can still write after the fixture has moved on to another.
kit::Task<void> keepResult(kit::Task<std::optional<InvitationDialogResult>> task,
                           std::shared_ptr<std::optional<std::optional<InvitationDialogResult>>> out) {
  auto result = co_await task;
  out->emplace(result);
}

// Plays the part of the invitation flow. A test builds a request, opens the card with it, presses
// buttons and reads the outcome through closedWith. The join is held back by joinAnswer, so the
// test decides when and how it ends.
class InvitationDialogTest : public testsupport::AppWindowFixture {
 protected:
  void SetUp() override {
    AppWindowFixture::SetUp();
    window->resize(800, 600);
  }

  InvitationDialogRequest request(Kind kind) {
    InvitationDialogRequest r;
    r.kind = kind;
    r.spaceName = QStringLiteral("Team A");
    r.inviteeEmail = QStringLiteral("ann@example.com");
    r.expiresText = QStringLiteral("2030-01-02 03:04");
    r.currentAccount = QStringLiteral("bob@example.com");
    // Holds an empty function until the card is shown. A test that wants to call it keeps its own
    // copy of the pointer, as the request is moved into the card.
    r.closer = std::make_shared<std::function<void()>>();
    if (kind == Kind::eligible) {
      r.join = [this]() -> kit::Task<std::optional<InvitationDialogResult>> {
        ++joins;
        // The future is taken when the join starts, so joinAnswer must be renewed before a further
        // join, not after it.
        auto waiting = kit::detail::awaitFuture(joinAnswer.future());
        co_return co_await waiting;
      };
    }
    return r;
  }
  // Shows the card; the answer lands in `answer`.
  InvitationDialog* open(InvitationDialogRequest r) {
    // A fresh holder for each card keeps an earlier card's answer from passing for this one's.
    answer = std::make_shared<std::optional<std::optional<InvitationDialogResult>>>();
    // The task is kept in a member because it has to outlive this call: it ends only when the card
    // is answered.
    running = std::make_unique<kit::Task<void>>(keepResult(InvitationDialog::show(std::move(r)), answer));
    loop.drain();
    return testsupport::firstOf<InvitationDialog>(window.get());
  }
  // Hidden widgets are skipped, so a name that exists but is not on screen counts as absent.
  QWidget* named(const QString& name) const {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName() == name) return w;
    }
    return nullptr;
  }
  void click(QWidget* w) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    loop.drain();
  }
  // Nothing means the card is still open. A card that ended without a result reads as dismissed,
  // the same as an explicit dismissal; a test that must tell them apart looks at answer itself.
  std::optional<Action> closedWith() const {
    if (!answer->has_value()) return std::nullopt;
    return answer->value() ? std::optional(answer->value()->action) : std::optional(Action::dismissed);
  }
  // A null button gives an empty text, which is what a kind without a secondary button is expected
  // to have.
  static QString buttonText(QWidget* button) {
    auto* item = dynamic_cast<tolm::MButtonSetItem*>(button);
    return item != nullptr ? QString::fromStdString(item->data().text) : QString();
  }
  static tolm::MButtonStatus statusOf(QWidget* button) {
    auto* item = dynamic_cast<tolm::MButtonSetItem*>(button);
    return item != nullptr ? item->data().status : tolm::MButtonStatus::normal;
  }

  int joins = 0;
  kit::Completer<std::optional<InvitationDialogResult>> joinAnswer;
  std::shared_ptr<std::optional<std::optional<InvitationDialogResult>>> answer;
  std::unique_ptr<kit::Task<void>> running;
};

TEST_F(InvitationDialogTest, EachKindShowsItsContentAndClosesWithItsActions) {
  struct Case {
    Kind kind;
    const char* title;
    std::vector<const char*> rowLabels;
    const char* secondary;  // nullptr: none
    std::optional<Action> secondaryAction;
    const char* primary;
    std::optional<Action> primaryAction;  // none: the join
    bool closeControl;
  } cases[] = {
      {Kind::invite, "invitationJoinTitle", {"invitationSpaceNameLabel", "invitationInviteeEmail", "invitationExpiresAt"},
       nullptr, std::nullopt, "invitationLoginToJoin", Action::login, true},
      {Kind::eligible, "invitationJoinTitle", {"invitationSpaceNameLabel"}, nullptr, std::nullopt, "invitationJoin",
       std::nullopt, true},
      {Kind::alreadyMember, "invitationAlreadyMemberTitle", {}, "invitationClose", Action::dismissed,
       "invitationEnterSpace", Action::enterSpace, false},
      {Kind::unboundEmail, "invitationUnboundTitle", {"invitationInviteeEmail"}, "invitationSwitchLogin", Action::logout,
       "invitationBindEmail", Action::bindEmail, true},
      {Kind::wrongAccount, "invitationWrongAccountTitle", {"invitationInviteeEmail", "invitationCurrentAccount"},
       nullptr, std::nullopt, "invitationLogout", Action::logout, true},
      {Kind::invalid, "invitationInvalidTitle", {}, nullptr, std::nullopt, "know", Action::dismissed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A click ends the card, so each button gets a card of its own. Two of the six kinds have a
    // secondary button, which makes eight cards in all.
    for (const bool primary : {true, false}) {
      if (!primary && c.secondary == nullptr) continue;
      InvitationDialog* dialog = open(request(c.kind));
      ASSERT_NE(dialog, nullptr);
      ASSERT_NE(named(QStringLiteral("invitation.dialog")), nullptr);
      QStringList texts;
      for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<QLabel*>(w)) texts << label->text();
      }
      // The separator keeps the texts of two neighbouring labels from running together into a
      // false match. The title may stand in a label or in the modal's own title, so either is
      // accepted.
      const QString all = texts.join(u'|');
      EXPECT_TRUE(all.contains(tr(c.title)) || testsupport::firstOf<tolm::MModal>(dialog)->props().title ==
                                                   tr(c.title).toStdString())
          << all.toStdString();
      std::vector<QString> labels;
      for (const auto& row : dialog->infoRows()) labels.push_back(row.first);
      std::vector<QString> expected;
      for (const char* key : c.rowLabels) expected.push_back(tr(key));
      EXPECT_EQ(labels, expected);
      // The box is there exactly when the kind has rows.
      EXPECT_EQ(dialog->infoBox() != nullptr, !expected.empty());
      EXPECT_EQ(dialog->closeControl() != nullptr, c.closeControl);
      EXPECT_EQ(buttonText(dialog->primaryButton()), tr(c.primary));
      EXPECT_EQ(buttonText(dialog->secondaryButton()), c.secondary ? tr(c.secondary) : QString());
      if (c.kind == Kind::wrongAccount) {
        EXPECT_EQ(dialog->infoRows()[1].second, QStringLiteral("bob@example.com"));
        EXPECT_NE(named(QStringLiteral("invitation.dialog.hint")), nullptr);
      }

      click(primary ? dialog->primaryButton() : dialog->secondaryButton());
      const std::optional<Action> expectedAction = primary ? c.primaryAction : c.secondaryAction;
      // Closing can delete the card, so this branch reads only the answer and the navigator. In
      // the join branch the card is still open and may be asked directly.
      if (expectedAction) {
        EXPECT_EQ(closedWith(), expectedAction);
        EXPECT_FALSE(navigator->hasModal());
      } else {
        // Join: busy until the manager answers.
        EXPECT_TRUE(dialog->isJoining());
        joinAnswer.complete(InvitationDialogResult{Action::joined, QStringLiteral("s-1"), QStringLiteral("Team A")});
        loop.drain();
        EXPECT_EQ(closedWith(), Action::joined);
        EXPECT_EQ(answer->value()->spaceId, QStringLiteral("s-1"));
        // Each completer serves one answer; a later join needs a new one.
        joinAnswer = {};
      }
    }
  }
}

TEST_F(InvitationDialogTest, RowsWithoutAValueAreLeftOutAndABoxWithoutRowsToo) {
  InvitationDialogRequest r = request(Kind::invite);
  r.expiresText.clear();
  // The request is copied here, so it can be changed and opened again below.
  InvitationDialog* dialog = open(r);
  // Of the three invite rows the expiry drops out, which moves the invitee's address to index 1.
  ASSERT_EQ(dialog->infoRows().size(), 2u);
  EXPECT_EQ(dialog->infoRows()[1].second, QStringLiteral("ann@example.com"));
  click(named(QStringLiteral("invitation.dialog.close")));
  EXPECT_EQ(closedWith(), Action::dismissed);

  // Blanks alone count as no value. With the address cleared here and the expiry above, no row is
  // left and the box goes too.
  r.spaceName = QStringLiteral("  ");
  r.inviteeEmail.clear();
  dialog = open(r);
  EXPECT_TRUE(dialog->infoRows().empty());
  EXPECT_EQ(dialog->infoBox(), nullptr);
}

TEST_F(InvitationDialogTest, WhileJoiningTheCardIsBusyAndOnlyTheJoinsAnswerClosesIt) {
  InvitationDialogRequest r = request(Kind::eligible);
  auto closer = r.closer;
  QPointer<InvitationDialog> dialog = open(r);  // closing deletes it
  click(dialog->primaryButton());
  // A second press starts nothing.
  auto again = dialog->join();
  // The direct call to join() above goes round the button and this click goes through it; neither
  // may raise the count.
  click(dialog->primaryButton());
  EXPECT_EQ(joins, 1);
  EXPECT_TRUE(dialog->isJoining());
  EXPECT_EQ(statusOf(dialog->primaryButton()), tolm::MButtonStatus::loading);
  EXPECT_FALSE(dialog->closeControl()->isEnabled());
  // The close control, Escape and the closer are tried in turn while the join is pending, and none
  // may produce an answer.
  click(dialog->closeControl());
  QTest::keyClick(dialog, Qt::Key_Escape);
  (*closer)();  // the flow's supersede request
  loop.drain();
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(navigator->hasModal());

  // No result (a failure the flow has shown): the card stays and may join again.
  joinAnswer.complete(std::optional<InvitationDialogResult>{});
  loop.drain();
  EXPECT_FALSE(dialog->isJoining());
  EXPECT_EQ(statusOf(dialog->primaryButton()), tolm::MButtonStatus::normal);
  EXPECT_TRUE(dialog->closeControl()->isEnabled());
  EXPECT_FALSE(answer->has_value());
  // Renewed before the click, because the second join takes its future as it starts.
  joinAnswer = {};
  click(dialog->primaryButton());
  EXPECT_EQ(joins, 2);
  // Any result closes the card, not just a successful join; retry carries no space.
  joinAnswer.complete(InvitationDialogResult{Action::retry, std::nullopt, std::nullopt});
  loop.drain();
  EXPECT_EQ(closedWith(), Action::retry);
  // Closed once: later closes do nothing.
  EXPECT_TRUE(dialog == nullptr || dialog->isClosed());
}

TEST_F(InvitationDialogTest, EscapeDismissesTheFlowSupersedesAndWithoutANavigatorNothingShows) {
  InvitationDialog* dialog = open(request(Kind::wrongAccount));
  // Escape goes to the widget that has the focus, as a real key press would, and to the card if
  // none has it.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
  loop.drain();
  EXPECT_EQ(closedWith(), Action::dismissed);

  InvitationDialogRequest r = request(Kind::alreadyMember);
  auto closer = r.closer;
  open(r);
  (*closer)();
  loop.drain();
  // Deferred deletes are carried out now, so the card is really gone before the closer is checked
  // and cannot be found by the open further down.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(closedWith(), Action::superseded);
  // The card is gone: the closer no longer reaches it.
  EXPECT_FALSE(*closer);

  appui::setRootNavigator(nullptr, nullptr);
  // With no navigator the task ends at once without a result: the outer optional is set and the
  // inner one empty. closedWith would call that dismissed, so the answer is read directly.
  EXPECT_EQ(open(request(Kind::invite)), nullptr);
  ASSERT_TRUE(answer->has_value());
  EXPECT_FALSE(answer->value().has_value());
}

}  // namespace
}  // namespace app
