/*
 * Drives a FeedbackPanelWidget over a gRPC repository and a scripted manager, and checks how it
 * moves between the submit form, the list, the detail and the follow-up, which are states 0 to 3.
 * The fixture presses the header's actions or calls the shown view's controller, then settles,
 * which means it pumps until that view's fetch has ended. Tests read the outcome from the panel's
 * state, the published header, the calls the manager recorded and the leave check the panel hands
 * out. SetUp scripts the replies and sets the network status before it builds the panel, and
 * TearDown deletes the panel before it clears that status.
 */
#include "app/shared/modules/feedback/feedback_panel_widget.h"

#include <QStackedWidget>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_card_list_view.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_detail_widget.h"
#include "app/shared/modules/feedback/feedback_list_widget.h"
#include "app/shared/modules/feedback/feedback_submit_widget.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "tests/app/shared/modules/feedback/feedback_form_fixture.h"
#include "tests/support/connection/fake_connectivity_service.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using testmanager::Reply;
using namespace std::chrono_literals;

// Both rows have type 3, which the form later reports as FeedbackType::fault. They differ in their
// id and in the replied flag, which is set for "fb-1" alone.
pb::Feedback::List threads() {
  pb::Feedback::List list;
  for (const char* id : {"fb-1", "fb-2"}) {
    auto* s = list.add_feedbacks();
    s->set_id(id);
    s->set_type(3);
    s->set_replied(std::string(id) == "fb-1");
    s->set_content("VPN drops");
  }
  return list;
}

// The detail answer echoes the requested id, so whatever card was opened can be told from the
// follow-up's config later on.
pb::Feedback thread(const std::string& id) {
  pb::Feedback feedback;
  feedback.set_id(id);
  feedback.set_type(3);
  feedback.set_content("VPN drops");
  return feedback;
}

class FeedbackPanelTest : public testing::FeedbackWindowFixture {
 protected:
  void SetUp() override {
    FeedbackWindowFixture::SetUp();
    // The global pointer refers to a member of this fixture, so TearDown has to clear it before
    // the fixture is destroyed.
    connection::setNetworkStatus(&network);
    manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(threads()));
    manager.on("GetFeedbackById").handle([](const testmanager::RecordedCall& call) {
      return Reply::answer(thread(call.request<pb::Feedback::Id>().id()));
    });
    FeedbackPanelServices services;
    services.repository = std::make_shared<GrpcFeedbackRepository>(*client);
    services.submit.zeroLogEnabled = [] { return false; };
    services.submit.syncDeviceInfo = [] {};
    panel = new FeedbackPanelWidget(services, page);
    panel->onClose = [this] { ++closed; };
    // Keeps the latest check and counts the registrations. Tests use the count to see that moving
    // between views registers nothing new, and that the panel's destruction registers once more.
    panel->registerCanExit = [this](FeedbackLeaveCheck check) {
      ++registrations;
      leaveCheck = std::move(check);
    };
    // An absent header is recorded as a marker of its own, so a cleared header can be told from
    // one with an empty title.
    headerWatch = panel->header->listen([this](const std::optional<FeedbackPanelHeader>& h) {
      titles.push_back(h ? h->title : QStringLiteral("<none>"));
    });
    panel->resize(page->size());
    panel->show();
    frame();
  }
  // Tests that delete the panel themselves must set the pointer to null. Deleting null does
  // nothing, so they can share this path without a double delete.
  void TearDown() override {
    delete panel;
    headerWatch.cancel();
    connection::setNetworkStatus(nullptr);
    FeedbackWindowFixture::TearDown();
  }

  // Runs what is queued, then moves the loop's clock by 1 ms so that work put off to a very short
  // timer gets its turn too.
  void frame() {
    loop.drain();
    loop.advance(1ms);
  }
  // Waits for the shown view's fetch.
  void settle() {
    // The condition reads the panel's state anew on every pass. The list and the detail stay alive
    // behind later views, so a non-null pointer does not say which view is shown; the state check
    // does. A controller that is not there yet counts as still loading, and states 0 and 3 have no
    // fetch to wait for.
    pumpUntil([&] {
      if (auto* list = panel->listView(); list && panel->panelState() == 1)
        return list->controller() && list->controller()->loadState.value() != LoadState::loading;
      if (auto* detail = panel->detailView(); detail && panel->panelState() == 2)
        return detail->controller() && detail->controller()->loadState.value() != LoadState::loading;
      return true;
    });
    frame();
  }
  QString title() const { return panel->header->value() ? panel->header->value()->title : QString(); }
  // Gives a null string both without a header and without a right action. It compares equal to the
  // "" used in the step table.
  QString rightAction() const {
    const auto& h = panel->header->value();
    return h && h->rightAction ? h->rightAction->semanticIdentifier : QString();
  }
  // Needs a view that has a right action, since nothing is checked before the dereference. On the
  // form it opens the list, on the detail it asks about deleting.
  void tapRight() {
    panel->header->value()->rightAction->onTap();
    settle();
  }
  // With a dirty follow-up this returns while the question is still open, and the caller has to
  // follow it with answer().
  void back() {
    auto going = panel->header->value()->onBack();
    settle();
  }
  // Opens a card the way a keyboard user does: focus, current row, Return. The index is the model
  // row from 0, so 1 opens "fb-2".
  void openCard(int index) {
    FeedbackCardListView* cards = panel->listView()->cardView();
    cards->setFocus(Qt::TabFocusReason);
    cards->setCurrentIndex(cards->model()->index(index, 0));
    QTest::keyClick(cards, Qt::Key_Return);
    settle();
  }
  void askFollowUp() {
    panel->detailView()->controller()->openFollowUp();
    settle();
  }
  // Enters the text at the controller instead of the field. The drain lets the field catch up,
  // which the follow-up test confirms by reading toPlainText().
  void type(CommonFeedbackSubmitWidget* form, const QString& text) {
    form->controller()->onContentChanged(text);
    loop.drain();
  }
  FeedbackConfirmDialog* dialog() const { return shownDialog<FeedbackConfirmDialog>(); }
  // ASSERT_NE leaves just this helper when no dialog is open, so the failure is recorded and the
  // calling test goes on.
  void answer(bool confirm) {
    FeedbackConfirmDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    // The dialog may hold button sets that are hidden, and pressing one of those would not be what
    // a user can do. In the visible set item 0 cancels and item 1 confirms.
    for (auto* set : testing::allOf<tolm::MButtonSet>(d))
      if (!set->isHidden()) set->items()[confirm ? 1 : 0]->activate();
    settle();
  }
  // Runs the leave check, answering the dialog when one opens; none: no dialog opened.
  std::pair<bool, bool> checkLeave(bool confirm) {
    // The returned pair is whether a dialog opened, then whether leaving is allowed. A result that
    // did not arrive counts as a refusal.
    std::optional<bool> result;
    auto run = testing::into(leaveCheck(), &result);
    loop.drain();
    const bool asked = dialog() != nullptr;
    if (asked) answer(confirm);
    pumpUntil([&] { return result.has_value(); });
    return {asked, result.value_or(false)};
  }

  // Has to stay declared above `network`: members are initialised in declaration order, and the
  // next initialiser takes this pointer.
  std::shared_ptr<testsupport::FakeConnectivityService> service = std::make_shared<testsupport::FakeConnectivityService>();
  connection::NetworkStatus network{service, [](const std::string&, const std::string&) {}};
  FeedbackPanelWidget* panel = nullptr;
  FeedbackLeaveCheck leaveCheck;
  int registrations = 0;
  int closed = 0;
  std::vector<QString> titles;
  kit::Subscription headerWatch;
};

TEST_F(FeedbackPanelTest, MovesBetweenItsFourViewsAsTheTableSays) {
  // The three flags tell which views exist, not which one is shown. The two totals run on over the
  // whole walk and are not reset between steps.
  struct Step {
    const char* what;
    std::function<void()> act;
    int state;
    const char* title;
    const char* right;
    bool list, detail, followUp;
    size_t lists, details;  // calls so far
  };
  // The steps build on each other and must run in this order. A clean back from the follow-up
  // leaves the detail total at 1, because the detail behind it was kept. After a sent reply the
  // total becomes 2, because the detail is fetched again to show the reply.
  const Step steps[] = {
      {"first frame", [] {}, 0, "Submit Feedback", "feedback.my_feedback.entry", false, false, false, 0, 0},
      {"my feedback", [&] { tapRight(); }, 1, "My Feedback", "", true, false, false, 1, 0},
      {"a card", [&] { openCard(1); }, 2, "Feedback Details", "feedback.detail.delete", true, true, false, 1, 1},
      {"follow up", [&] { askFollowUp(); }, 3, "Follow Up", "", true, true, true, 1, 1},
      {"back, clean", [&] { back(); }, 2, "Feedback Details", "feedback.detail.delete", true, true, false, 1, 1},
      {"follow up again", [&] { askFollowUp(); }, 3, "Follow Up", "", true, true, true, 1, 1},
      {"reply sent",
       [&] {
         // The follow-up's controller posts this same request once its reply has gone through, so
         // the step needs no real submit.
         panel->followUpView()->controller()->emitUiAction(UiActionType::feedbackRequestExit);
         settle();
       },
       2, "Feedback Details", "feedback.detail.delete", true, true, false, 1, 2},
      {"back to the list", [&] { back(); }, 1, "My Feedback", "", true, false, false, 1, 2},
      {"back to the form", [&] { back(); }, 0, "Submit Feedback", "feedback.my_feedback.entry", false, false, false, 1,
       2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(panel->panelState(), step.state);
    EXPECT_EQ(panel->stack()->currentIndex(), step.state);
    EXPECT_EQ(title(), step.title);
    EXPECT_EQ(rightAction(), step.right);
    // Views behind the shown one stay alive, so in the follow-up all three pointers are set. Going
    // back drops just the view that was left.
    EXPECT_EQ(panel->listView() != nullptr, step.list);
    EXPECT_EQ(panel->detailView() != nullptr, step.detail);
    EXPECT_EQ(panel->followUpView() != nullptr, step.followUp);
    EXPECT_EQ(manager.callCount("ListFeedbacksUnderAccount"), step.lists);
    EXPECT_EQ(manager.callCount("GetFeedbackById"), step.details);
    EXPECT_EQ(titles.back(), step.title);  // published after every change
  }
  // The walk opened row 1, so the request has to carry the second thread's id.
  EXPECT_EQ(manager.calls("GetFeedbackById")[0].request<pb::Feedback::Id>().id(), "fb-2");
  EXPECT_EQ(panel->followUpSerial(), 2);
  // One check serves all the views; moving between them must not hand out another.
  EXPECT_EQ(registrations, 1);

  // Back from a clean form closes the panel; so does a sent feedback the user does not follow.
  back();
  EXPECT_EQ(closed, 1);
  panel->submitView()->controller()->emitUiAction(UiActionType::feedbackRequestExit);
  EXPECT_EQ(closed, 1);  // after the form's own turn
  frame();
  EXPECT_EQ(closed, 2);
}

TEST_F(FeedbackPanelTest, UnsentInputIsKeptBehindTheListAndDetailAndAskedAboutInEveryView) {
  // This draft sits in state 0 and makes the panel dirty from here on, whichever view is shown.
  type(panel->submitView(), "half a report");
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {{"form", [] {}},
                        {"list", [&] { tapRight(); }},
                        {"detail", [&] { openCard(0); }},
                        {"follow-up", [&] { askFollowUp(); }}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Cancelled: the panel stays where it is.
    const int state = panel->panelState();
    EXPECT_EQ(checkLeave(false), std::make_pair(true, false));
    EXPECT_EQ(panel->panelState(), state);
  }
  // A dirty follow-up and a dirty form: one question.
  type(panel->followUpView(), "more");
  // The check just answers and closes nothing. The panel is still in the follow-up with both
  // texts, which is why the next back asks again.
  EXPECT_EQ(checkLeave(true), std::make_pair(true, true));
  EXPECT_EQ(dialog(), nullptr);

  // Back through the views: the form still holds its input.
  back();  // follow-up, dirty: asks
  answer(true);
  back();
  back();
  EXPECT_EQ(panel->panelState(), 0);
  EXPECT_EQ(panel->submitView()->controller()->content.value(), "half a report");
  // A confirmed leave check and three steps back have still not closed the panel.
  EXPECT_EQ(closed, 0);

  // A clean form leaves without a question in every view.
  panel->submitView()->controller()->resetToDefault();
  loop.drain();
  EXPECT_EQ(checkLeave(true), std::make_pair(false, true));
  tapRight();
  EXPECT_EQ(checkLeave(true), std::make_pair(false, true));
}

TEST_F(FeedbackPanelTest, FollowUpsStartEmptyAndACancelledLeaveKeepsTheInput) {
  tapRight();
  openCard(0);
  askFollowUp();
  type(panel->followUpView(), "first words");
  // Holds the back action open while the dialog is answered with a cancel.
  auto going = panel->header->value()->onBack();
  loop.drain();
  answer(false);
  EXPECT_EQ(panel->panelState(), 3);
  // The text is checked in the controller and in the field, because a cancelled leave must disturb
  // neither.
  EXPECT_EQ(panel->followUpView()->controller()->content.value(), "first words");
  EXPECT_EQ(panel->followUpView()->descriptionField()->toPlainText(), "first words");

  back();
  answer(true);
  EXPECT_EQ(panel->panelState(), 2);
  askFollowUp();
  EXPECT_EQ(panel->followUpView()->controller()->content.value(), "");
  // Row 0 was opened, hence "fb-1", and the thread's type 3 arrives as a fault. Both are passed on
  // from the detail to the new form.
  EXPECT_EQ(panel->followUpView()->controller()->config().followUpFeedbackId, std::optional<QString>("fb-1"));
  EXPECT_EQ(panel->followUpView()->controller()->config().followUpType, std::optional<FeedbackType>(FeedbackType::fault));
}

TEST_F(FeedbackPanelTest, BackFromTheListDropsItsFilter) {
  tapRight();
  // The list is left with a filter set. Going back destroys the list view, so the next visit
  // starts from its default filter.
  panel->listView()->controller()->onFilterChanged(FeedbackFilter::replied);
  back();
  tapRight();
  EXPECT_EQ(panel->listView()->controller()->filter.value(), FeedbackFilter::all);
  // One call for each of the two visits, so the filter change asked the manager for nothing.
  EXPECT_EQ(manager.callCount("ListFeedbacksUnderAccount"), 2u);
}

TEST_F(FeedbackPanelTest, ForeignNavigationReachesTheEmbeddedView) {
  tapRight();
  std::vector<QString> reached;
  auto sub = panel->listView()->controller()->uiActionBus().on(
      UiActionType::commonNavigate,
      [&](const QVariant& route, const QVariant&, const QVariant&) { reached.push_back(route.toString()); }, this);
  panel->listView()->controller()->emitUiAction(UiActionType::commonNavigate, QStringLiteral("/elsewhere"), "fb-1");
  // The detail route with a number in place of an id opens no card: the event reaches the bus and
  // the state stays 1.
  panel->listView()->controller()->emitUiAction(UiActionType::commonNavigate, QStringLiteral("/feedback_detail"), 7);
  EXPECT_EQ(reached, (std::vector<QString>{"/elsewhere", "/feedback_detail"}));
  EXPECT_EQ(panel->panelState(), 1);
  // The handler writes to a local vector, while the panel lives on until TearDown, so it has to be
  // removed before this scope ends.
  sub.cancel();
}

TEST_F(FeedbackPanelTest, DeleteAsksOnceThenReloadsTheListOrStaysOnAFailure) {
  tapRight();
  openCard(0);
  // Just the first delete is scripted to fail; the second attempt below goes through.
  manager.on("DeleteFeedback").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y"));
  tapRight();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->props().semanticsPrefix, "feedback.delete");
  // One panel dialog at a time: a second delete or a back is ignored.
  tapRight();
  back();
  EXPECT_EQ(testing::allOf<FeedbackConfirmDialog>(window.get()).size(), 1u);
  answer(true);
  // Both conditions are needed. The call is counted when it reaches the manager, which is before
  // the controller has dealt with the answer and lowered its flag.
  pumpUntil([&] { return manager.callCount("DeleteFeedback") == 1 && !panel->detailView()->controller()->deleting.value(); });
  frame();
  EXPECT_EQ(panel->panelState(), 2);
  EXPECT_EQ(toastText(), "Could not delete the feedback. Please try again.");

  tapRight();
  answer(true);
  // Waits for the move to the list first, because settle() in state 2 would look at the detail,
  // which has long been loaded, and return at once.
  pumpUntil([&] { return panel->panelState() == 1; });
  settle();
  EXPECT_EQ(manager.callCount("DeleteFeedback"), 2u);
  EXPECT_EQ(manager.calls("DeleteFeedback")[1].request<pb::Feedback::Id>().id(), "fb-1");
  EXPECT_EQ(manager.callCount("ListFeedbacksUnderAccount"), 2u);
  EXPECT_EQ(panel->detailView(), nullptr);
  EXPECT_EQ(title(), "My Feedback");
}

TEST_F(FeedbackPanelTest, ThePanelGoingDuringADeleteUnlocksTheWindow) {
  // The delete: confirmed, its answer still on the way when the panel goes (the tray's
  // "Account settings" replaces it).
  tapRight();
  openCard(0);
  // The delay keeps the call pending past the settle() inside answer(), so the panel can be
  // deleted in the middle of it.
  manager.on("DeleteFeedback").reply(Reply::delayed(400ms, Reply::answer(pb::Empty())));
  tapRight();
  answer(true);
  ASSERT_TRUE(panel->detailView()->controller()->deleting.value());
  // Without the overlay up at this point, the check after the delete would pass without proving a
  // thing.
  ASSERT_TRUE(appui::LoadingOverlay::isShown());
  delete panel;
  panel = nullptr;
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
  // The late answer finds nobody and shows nothing.
  pumpUntil([&] { return manager.callCount("DeleteFeedback") == 1 && !callEndsUnderWay(); });
  loop.drain();
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
}

TEST_F(FeedbackPanelTest, ThePanelGoingDuringASubmitUnlocksTheWindow) {
  manager.on("CreateFeedback").reply(Reply::delayed(400ms, Reply::answer(pb::Empty())));
  CommonFeedbackSubmitWidget* form = panel->submitView();
  ASSERT_NE(form, nullptr);
  form->controller()->onTypeChanged(FeedbackType::other);
  form->descriptionField()->setPlainText("VPN drops every hour");
  // The returned task stays in scope past the delete below, so the submit is still pending when
  // its form goes.
  auto pressing = form->onSubmitPressed();
  pumpUntil([&] { return manager.callCount("CreateFeedback") == 1; });
  ASSERT_TRUE(appui::LoadingOverlay::isShown());
  delete panel;
  panel = nullptr;
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
  pumpUntil([&] { return !callEndsUnderWay(); });
  loop.drain();
  EXPECT_FALSE(appui::LoadingOverlay::isShown());
}

TEST_F(FeedbackPanelTest, DisposalClearsTheHeaderAndTheLeaveCheck) {
  // Setup published the header once, with no empty or repeated title before it.
  EXPECT_EQ(titles, std::vector<QString>{"Submit Feedback"});
  delete panel;
  panel = nullptr;
  EXPECT_EQ(titles.back(), "<none>");
  // One registration from the setup and one from the destruction, which hands over an empty check
  // so that nobody can call into a panel that is gone.
  EXPECT_EQ(registrations, 2);
  EXPECT_FALSE(leaveCheck);
  loop.drain();
}

}  // namespace
}  // namespace app
