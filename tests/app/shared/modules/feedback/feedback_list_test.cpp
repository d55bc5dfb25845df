/*
 * These tests drive the feedback list widget through its window, controller and card view, and
 * check what it shows against answers scripted on a test manager. A test scripts the reply first,
 * then calls open(), which builds the widget on a real repository, shows it and waits until
 * loading has ended. Clicks, keys and scrolls then go to the view, and the results are read back
 * from the model roles, the recorded navigations, the accessibility tree or the manager's record
 * of calls. The fixture shares the widget, the fake connectivity and the navigations between its
 * helpers, so the helpers that read the list need open() to have run. The date formatting test
 * stands apart and needs only a fixed time zone.
 */
#include "app/shared/modules/feedback/feedback_list_widget.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_card_delegate.h"
#include "app/shared/modules/feedback/feedback_card_list_view.h"
#include "app/shared/modules/feedback/feedback_list_model.h"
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

// One thread of a scripted answer. The last two fields have defaults, so a test that cares only
// about id, type and status can write {"a", 0, false} and still get a content and a valid date.
struct Thread {
  const char* id;
  int64_t type;
  bool replied;
  const char* content = "VPN drops";
  const char* createdAt = "2026-03-05T08:30:00Z";
};

// Builds the manager's answer with the threads in the order given, which the tests rely on when
// they compare rows by position. An empty list gives an answer without threads.
pb::Feedback::List listOf(std::initializer_list<Thread> threads) {
  pb::Feedback::List list;
  for (const Thread& t : threads) {
    auto* summary = list.add_feedbacks();
    summary->set_id(t.id);
    summary->set_type(t.type);
    summary->set_replied(t.replied);
    summary->set_content(t.content);
    summary->set_createdat(t.createdAt);
  }
  return list;
}

// The zone is fixed for the table and restored after it.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the environment changes. tzset then makes the C library read the new
  // zone.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // A variable that was not set before is removed again rather than set to an empty string, since
  // the C library treats those two cases differently.
  ~ZoneScope() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> saved_;
};

// The expected days follow from converting to UTC and adding nine hours. 01:00 at +02:00 is 23:00
// UTC on 4 March, which is 08:00 on 5 March here. 23:59:59 at -01:00 is 00:59:59 UTC on 1 January,
// so the year changes too. Text that cannot be parsed is cut to ten characters, the length of a
// plain date.
TEST(FeedbackListDate, LocalCalendarDayElseTheRawText) {
  ZoneScope zone("JST-9");  // nine hours ahead of UTC, no summer time
  const std::pair<QString, QString> dates[] = {
      {"2026-03-05T20:30:00Z", "2026-03-06"},        // the next day here
      {"2026-03-05T01:00:00+02:00", "2026-03-05"},   // an offset of its own
      {"2026-12-31T23:59:59-01:00", "2027-01-01"},   // the next year here
      {"yesterday at noon", "yesterday "},           // unparsable, 10 or more: first 10
      {"2026/3/5 x", "2026/3/5 x"},                  // exactly 10
      {"2026-3-5", "2026-3-5"},                      // unparsable, shorter: unchanged
      {"", ""},
      {"0001-01-01T00:00:00Z", "0001-01-01"},        // the empty-date marker
  };
  for (const auto& [raw, shown] : dates) EXPECT_EQ(feedbackListDate(raw), shown) << raw.toStdString();
}

class FeedbackListTest : public testing::FeedbackWindowFixture {
 protected:
  // The network status is put in place before a test can call open(), so the widget finds it from
  // the start.
  void SetUp() override {
    FeedbackWindowFixture::SetUp();
    connection::setNetworkStatus(&network);
  }
  // The widget goes first, while the network status and the base fixture's objects still exist.
  // The global pointer is then cleared because it points to a member that dies with this fixture.
  // A test that did not open the list deletes a null pointer, which does nothing.
  void TearDown() override {
    delete list;
    connection::setNetworkStatus(nullptr);
    FeedbackWindowFixture::TearDown();
  }

  // The hook is set after construction but before show(), so that navigation is being recorded
  // before a test can click. Only the first two arguments of the action are kept: the route and
  // the thread id.
  CommonFeedbackListWidget* open(int width = 720) {
    list = new CommonFeedbackListWidget({}, std::make_shared<GrpcFeedbackRepository>(*client), page);
    list->onControllerCreated = [this](CommonFeedbackListController& c) {
      c.uiActionBus().on(UiActionType::commonNavigate, [this](const QVariant& a, const QVariant& b, const QVariant&) {
        navigations.push_back({a.toString(), b.toString()});
      }, this);
    };
    list->resize(width, 800);
    list->show();
    settle();
    return list;
  }
  // Waits for the load state to leave loading, then drains the loop so that interface work queued
  // by the answer has run before a test looks at the widget.
  void settle() {
    pumpUntil([&] { return list->controller()->loadState.value() != LoadState::loading; });
    loop.drain();
  }
  FeedbackCardListView* view() const { return list->cardView(); }
  QModelIndex row(int r) const { return view()->model()->index(r, 0); }
  // Gives 0 when there is no card view, so a test can ask for the count while another face is
  // shown. row() and text() have no such guard and need the list face.
  int rows() const { return view() != nullptr ? view()->model()->rowCount() : 0; }
  QString text(int r, FeedbackListModel::Role role) const { return row(r).data(role).toString(); }
  std::vector<QString> shownTypes() const {
    std::vector<QString> types;
    for (int r = 0; r < rows(); ++r) types.push_back(text(r, FeedbackListModel::TypeRole));
    return types;
  }
  // The point is in viewport coordinates, the same ones cardRect() uses, so the two can be
  // combined without mapping.
  void clickAt(QPoint point) { QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, point); }
  // Gives an empty string when no error view is found, so a comparison with the expected text
  // fails instead of crashing.
  QString errorText() const {
    auto* view = list->findChild<tolm::MStateView*>("feedback.my_feedback.error");
    return view != nullptr ? QString::fromStdString(view->props().errorDescription) : QString();
  }

  // Declared before the network status, which is built from it; members are initialised in the
  // order they are declared. Tests keep using it to report changes in connectivity.
  std::shared_ptr<testsupport::FakeConnectivityService> service = std::make_shared<testsupport::FakeConnectivityService>();
  connection::NetworkStatus network{service, [](const std::string&, const std::string&) {}};
  CommonFeedbackListWidget* list = nullptr;
  std::vector<std::pair<QString, QString>> navigations;
};

// Types 1 and 3 read as "Other" and "Bug". The 0, 2 and 9 used here all read as "Proposal", so a
// number without a name of its own still gets a label.
TEST_F(FeedbackListTest, ListsTheAccountsThreadsWithTypeStatusAndDate) {
  manager.on("ListFeedbacksUnderAccount")
      .reply(Reply::answer(listOf({{"a", 0, false}, {"b", 1, true}, {"c", 2, false}, {"d", 3, true}, {"e", 9, false}})));
  open();
  const auto calls = manager.calls("ListFeedbacksUnderAccount");
  // Stops the test here if the count is wrong, since the next line reads the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), std::optional<std::string>(UserLoginStorage::getAccessToken().toStdString()));
  ASSERT_EQ(list->face(), CommonFeedbackListWidget::Face::list);
  EXPECT_EQ(shownTypes(), (std::vector<QString>{"Proposal", "Other", "Proposal", "Bug", "Proposal"}));
  EXPECT_EQ(text(0, FeedbackListModel::StatusRole), "Pending");
  EXPECT_EQ(text(1, FeedbackListModel::StatusRole), "Replied");
  EXPECT_EQ(text(0, FeedbackListModel::ContentRole), "VPN drops");
  EXPECT_EQ(text(0, FeedbackListModel::DateRole), feedbackListDate("2026-03-05T08:30:00Z"));

  // A click on a card and the keyboard open a thread alike; the gap between two cards
  // opens nothing.
  clickAt(view()->cardRect(row(3)).center());
  // Eight pixels above a card is the middle of the 16 pixel gap, so this click must add nothing to
  // the navigations compared below.
  clickAt(QPoint(view()->cardRect(row(2)).center().x(), view()->cardRect(row(2)).top() - 8));
  view()->setFocus();
  // Return and Space act on the current row, so the two key presses must record "e" twice, after
  // the "d" from the click.
  view()->setCurrentIndex(row(4));
  QTest::keyClick(view(), Qt::Key_Return);
  QTest::keyClick(view(), Qt::Key_Space);
  EXPECT_EQ(navigations, (std::vector<std::pair<QString, QString>>{
                             {"/feedback_detail", "d"}, {"/feedback_detail", "e"}, {"/feedback_detail", "e"}}));
}

// Focus starts on the last type pill, so a single Tab has to land in the card view.
TEST_F(FeedbackListTest, TabReachesTheCardsArrowsMoveTheRingAndScreenReadersHearEachCard) {
  manager.on("ListFeedbacksUnderAccount")
      .reply(Reply::answer(listOf({{"a", 3, false, "Drops at night"}, {"b", 1, true, "无法连接"}, {"c", 2, false}})));
  open();
  FeedbackTypePill* last = list->pills().back();
  last->setFocus(Qt::TabFocusReason);
  QTest::keyClick(last, Qt::Key_Tab);
  ASSERT_TRUE(view()->hasFocus());
  EXPECT_EQ(view()->currentIndex().row(), 0);  // the first card takes the keyboard
  const tolm::FocusRing* ring = view()->focusRing();
  // The ring is compared in window coordinates, so the card's corner is mapped there from the
  // viewport first. The ring stands 3 pixels outside the card on all sides: a card at (10, 20) of
  // 100 by 50 needs a ring at (7, 17) of 106 by 56.
  auto ringAround = [&](int r) {
    const QRect card = view()->cardRect(row(r));
    const QRect expected(view()->viewport()->mapTo(list->window(), card.topLeft()), card.size());
    return ring->isShown() && ring->ringRect() == expected.adjusted(-3, -3, 3, 3);
  };
  EXPECT_TRUE(ringAround(0));
  QTest::keyClick(view(), Qt::Key_Down);
  EXPECT_TRUE(ringAround(1));
  QTest::keyClick(view(), Qt::Key_Enter);
  EXPECT_EQ(navigations, (std::vector<std::pair<QString, QString>>{{"/feedback_detail", "b"}}));
  QTest::keyClick(view(), Qt::Key_Tab);
  EXPECT_FALSE(view()->hasFocus());  // one stop for the whole list
  EXPECT_FALSE(ring->isShown());

  // Each card is read as its type and status, then its content.
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(view());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->text(QAccessible::Name), "My Feedback");
  std::vector<std::pair<QString, QString>> heard;
  // Children that are null or have another role are skipped, so only the list items are compared
  // with the threads.
  for (int i = 0; i < reader->childCount(); ++i) {
    QAccessibleInterface* child = reader->child(i);
    if (child != nullptr && child->role() == QAccessible::ListItem)
      heard.push_back({child->text(QAccessible::Name), child->text(QAccessible::Description)});
  }
  EXPECT_EQ(heard, (std::vector<std::pair<QString, QString>>{
                       {"Bug Pending", "Drops at night"}, {"Other Replied", "无法连接"}, {"Proposal Pending", "VPN drops"}}));
}

TEST_F(FeedbackListTest, ShownCardsCarryTheirIdentifiersWhereTheyAreDrawn) {
  manager.on("ListFeedbacksUnderAccount")
      .reply(Reply::answer(listOf({{"a", 3, false, "Drops at night"}, {"b", 1, true, "无法连接"}})));
  // A narrow window, which the checks of the drawn parts below also have to fit.
  open(360);
  struct Expected {
    const char* label;
    const char* content;
    const char* statusId;
    const char* status;
  };
  const Expected expected[] = {
      {"Bug Pending", "Drops at night", "feedback.my_feedback.item.status.pending", "Pending"},
      {"Other Replied", "无法连接", "feedback.my_feedback.item.status.replied", "Replied"},
  };
  // The viewport's geometry is relative to the view, as the reported rectangles are. cardRect() is
  // relative to the viewport, so it is shifted by the viewport's corner before the two are
  // compared.
  const QRect viewport = view()->viewport()->geometry();
  const std::vector<tolm::DrawnNode> shown = view()->shownRows();
  ASSERT_EQ(shown.size(), std::size(expected));
  for (std::size_t r = 0; r < shown.size(); ++r) {
    SCOPED_TRACE(r);
    const tolm::DrawnNode& card = shown[r];
    const Expected& e = expected[r];
    EXPECT_EQ(card.identifier, "feedback.my_feedback.item");
    EXPECT_EQ(card.label, e.label);
    EXPECT_EQ(card.rect, view()->cardRect(row(static_cast<int>(r))).translated(viewport.topLeft()));
    EXPECT_TRUE(viewport.contains(card.rect));
    ASSERT_EQ(card.children.size(), 2u);
    const tolm::DrawnNode& content = card.children[0];
    const tolm::DrawnNode& status = card.children[1];
    EXPECT_EQ(content.identifier, "feedback.my_feedback.item.content");
    EXPECT_EQ(content.label, e.content);
    EXPECT_EQ(status.identifier, e.statusId);
    EXPECT_EQ(status.label, e.status);
    // The tag sits at the top end of the card, the content below it, both inside.
    EXPECT_TRUE(card.rect.contains(content.rect) && card.rect.contains(status.rect));
    // QRect::right() is the last pixel inside, one less than left plus width. It is used on both
    // sides here, so the difference is the true inset of 16.
    EXPECT_EQ(status.rect.right(), card.rect.right() - 16);
    EXPECT_EQ(status.rect.top(), card.rect.top() + 16);
    EXPECT_GT(content.rect.top(), status.rect.bottom());
  }

  // A driver clicks a found card at its centre and the thread opens.
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->viewport()->mapFrom(view(), shown[1].rect.center()));
  EXPECT_EQ(navigations, (std::vector<std::pair<QString, QString>>{{"/feedback_detail", "b"}}));
}

// The threads carry only ids, as this test is about geometry. Forty of them in a window 400 high
// are far more than fit, so the list can scroll.
TEST_F(FeedbackListTest, OnlyTheCardsInSightAreNamedAndACutCardByItsShownPart) {
  pb::Feedback::List many;
  for (int i = 0; i < 40; ++i) many.add_feedbacks()->set_id("t" + std::to_string(i));
  manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(many));
  open(360);
  // The height is cut only after open(), which shows the widget at 800.
  list->resize(360, 400);
  loop.drain();
  QScrollBar* bar = view()->verticalScrollBar();
  // Scrolled to the middle of the third card.
  bar->setValue(view()->cardRect(row(2)).center().y());
  loop.drain();
  const QRect viewport = view()->viewport()->geometry();
  const std::vector<tolm::DrawnNode> shown = view()->shownRows();
  ASSERT_GE(shown.size(), 2u);
  // Rows 0 and 1 are wholly above the viewport after the scroll, so the first card reported must
  // be row 2.
  int next = 2;
  for (const tolm::DrawnNode& card : shown) {
    EXPECT_TRUE(viewport.contains(card.rect));
    for (const tolm::DrawnNode& part : card.children) EXPECT_TRUE(card.rect.contains(part.rect));
    // Rows in order, none left out between the first and the last.
    const QRect drawn = view()->cardRect(row(next++)).translated(viewport.topLeft());
    // The reported rectangle is the part of the card inside the viewport. A card 100 high whose
    // top is 50 above the viewport is reported as 50 high, starting at the viewport's top.
    EXPECT_EQ(card.rect, drawn & viewport);
  }
  EXPECT_EQ(shown.front().rect.top(), viewport.top());
  EXPECT_TRUE(shown.front().children.size() < 2u);  // the status tag has scrolled away
  // After the loop, next is the first row that was not reported. It must start below the viewport,
  // or a visible card was left out.
  EXPECT_GT(view()->cardRect(row(next)).translated(viewport.topLeft()).top(), viewport.bottom());
}

// The cases run in this order on purpose: the empty state comes first, so that the later check can
// show it is removed once cards are back.
TEST_F(FeedbackListTest, FilterIsLocalAndAnEmptySelectionShowsTheEmptyState) {
  manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(listOf({{"a", 2, false}, {"b", 3, false}})));
  open();
  struct Case {
    int pill;
    CommonFeedbackListWidget::Face face;
    int cards;
  };
  const Case cases[] = {{2, CommonFeedbackListWidget::Face::empty, 0},  // nothing answered yet
                        {1, CommonFeedbackListWidget::Face::list, 2},
                        {0, CommonFeedbackListWidget::Face::list, 2}};
  for (const Case& c : cases) {
    FeedbackTypePill* pill = list->pills()[c.pill];
    pill->setFocus();
    // The pill is chosen by keyboard, which needs the focus set just before.
    QTest::keyClick(pill, Qt::Key_Space);
    loop.drain();
    EXPECT_TRUE(pill->isSelected()) << c.pill;
    EXPECT_EQ(list->face(), c.face) << c.pill;
    EXPECT_EQ(rows(), c.cards) << c.pill;
  }
  // Still the one call made by open(), so changing the filter three times did not ask the manager
  // again.
  EXPECT_EQ(manager.callCount("ListFeedbacksUnderAccount"), 1u);
  auto* empty = list->findChild<tolm::MStateView*>("feedback.my_feedback.empty");
  EXPECT_EQ(empty, nullptr);  // gone with the list back

  // Answered threads under "replied", the others under "pending", in the manager's order.
  manager.resetScripts();
  manager.on("ListFeedbacksUnderAccount")
      .reply(Reply::answer(listOf({{"a", 2, true}, {"b", 3, false}, {"c", 1, true}})));
  EXPECT_TRUE(await(testing::finished(list->controller()->load())));
  // The filter is set on the controller directly, without a pill. Of the three threads, a and c
  // are replied and b is not, so visible() must give a, c in the order they arrived.
  list->controller()->onFilterChanged(FeedbackFilter::replied);
  std::vector<std::string> ids;
  for (const auto& s : list->controller()->visible()) ids.push_back(s.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list->controller()->filter.value(), FeedbackFilter::replied);  // a reload keeps the filter
}

// An answer is scripted with once() just before the load that is to take it, so the first load
// succeeds, the second fails and the retry succeeds again.
TEST_F(FeedbackListTest, ErrorTextFollowsTheNetworkAndRetryShowsTheSpinnerThenTheList) {
  manager.on("ListFeedbacksUnderAccount").once(Reply::answer(listOf({{"a", 2, false}})));
  open();
  manager.on("ListFeedbacksUnderAccount").once(Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y"));
  EXPECT_TRUE(await(testing::finished(list->controller()->load())));
  loop.drain();
  ASSERT_EQ(list->face(), CommonFeedbackListWidget::Face::error);
  EXPECT_EQ(list->controller()->items.value().size(), 1u);  // a failure keeps the items
  EXPECT_EQ(errorText(), "Failed to Load Information");
  // No load follows this report, so the text of the error already on screen has to change by
  // itself.
  service->report({});
  loop.drain();
  EXPECT_EQ(errorText(), "Connection failed.");

  // The delay keeps the answer away long enough for the loading face to be seen; an immediate
  // answer could make that check depend on timing.
  manager.on("ListFeedbacksUnderAccount").once(Reply::delayed(200ms, Reply::answer(listOf({{"x", 3, true}}))));
  auto* view = list->findChild<tolm::MStateView*>("feedback.my_feedback.error");
  ASSERT_NE(view, nullptr);
  // Calls the button's action directly. The face is checked before the loop runs again, so the
  // change to loading has to happen within this call.
  view->props().onErrorAction();
  EXPECT_EQ(list->face(), CommonFeedbackListWidget::Face::loading);
  settle();
  EXPECT_EQ(list->face(), CommonFeedbackListWidget::Face::list);
  EXPECT_EQ(shownTypes(), std::vector<QString>{"Bug"});
}

TEST_F(FeedbackListTest, AnOlderAnswerNeverReplacesANewerOne) {
  manager.on("ListFeedbacksUnderAccount").once(Reply::answer(listOf({})));
  open();
  // Atomic because the handler counts calls while the test polls the value. It is captured by
  // reference, so it must live as long as the handler can be called.
  std::atomic<int> answered{0};
  // The first reload answers late with a thread that the second no longer holds.
  manager.on("ListFeedbacksUnderAccount").handle([&answered](const testmanager::RecordedCall&) {
    return ++answered == 1 ? Reply::delayed(400ms, Reply::answer(listOf({{"deleted", 2, false}, {"kept", 2, false}})))
                           : Reply::answer(listOf({{"kept", 2, false}}));
  });
  // These stay empty until their load has finished, which lets the test wait for both without
  // caring which ends first.
  std::optional<bool> older, newer;
  auto a = testing::into(testing::finished(list->controller()->load()), &older);
  // The second load starts only once the manager has received the first. Without this wait the two
  // calls could arrive in either order, and the delayed answer might go to the newer load.
  pumpUntil([&] { return answered.load() >= 1; });
  auto b = testing::into(testing::finished(list->controller()->load()), &newer);
  // Waiting for the older load as well is what gives its late answer the chance to overwrite the
  // list. Stopping after the newer one would let the test pass too early.
  pumpUntil([&] { return older.has_value() && newer.has_value(); });
  loop.drain();
  ASSERT_EQ(list->controller()->items.value().size(), 1u);
  EXPECT_EQ(list->controller()->items.value()[0].id(), "kept");
  EXPECT_EQ(list->controller()->loadState.value(), LoadState::data);
}

TEST_F(FeedbackListTest, AnExpiredTokenIsRefreshedOnceAndTheListShown) {
  manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(listOf({{"a", 1, true}})));
  // Read before open(), because the refresh replaces the stored token and the first call has to be
  // compared with the old one.
  const std::string oldToken = UserLoginStorage::getAccessToken().toStdString();
  manager.sessions().expireAccess(oldToken);
  open();
  const auto calls = manager.calls("ListFeedbacksUnderAccount");
  // The first call carries the expired token and the second is the repeat with the new one, with a
  // single refresh between them.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), std::optional<std::string>(oldToken));
  EXPECT_EQ(calls[1].authorization(), std::optional<std::string>(UserLoginStorage::getAccessToken().toStdString()));
  EXPECT_NE(calls[1].authorization(), calls[0].authorization());
  EXPECT_EQ(manager.callCount("AuthRefreshToken"), 1u);
  EXPECT_EQ(shownTypes(), std::vector<QString>{"Other"});
}

TEST_F(FeedbackListTest, LongContentTakesTwoLinesAndLongListsGrowAsTheyScroll) {
  const std::string longText(600, 'w');
  // Two batches and five more, so the first batch cannot hold the whole list and the total is not
  // simply two batches.
  const int total = 2 * CommonFeedbackListWidget::kBatch + 5;
  pb::Feedback::List many;
  for (int i = 0; i < total; ++i) {
    auto* s = many.add_feedbacks();
    s->set_id("t" + std::to_string(i));
    // Three shapes of content: row 0 is one unbroken word far wider than a card, row 2 fits on one
    // line at width 360 but not at 160, and the others hold three lines of their own.
    s->set_content(i == 0 ? longText + " end" : i == 2 ? "Drops after the laptop wakes" : "line one\nline two\nline three");
  }
  manager.on("ListFeedbacksUnderAccount").reply(Reply::answer(many));
  open(360);
  ASSERT_EQ(rows(), CommonFeedbackListWidget::kBatch);
  // The width given is the card's less 32, which is 16 on either side.
  const QStringList lines = FeedbackCardDelegate::contentLines(text(0, FeedbackListModel::ContentRole), view()->font(),
                                                               view()->cardRect(row(0)).width() - 32);
  ASSERT_EQ(lines.size(), 2);
  // The character is the ellipsis, which marks that text was cut after the second line.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  const QStringList broken = FeedbackCardDelegate::contentLines(text(1, FeedbackListModel::ContentRole), view()->font(), 300);
  ASSERT_EQ(broken.size(), 2);
  EXPECT_EQ(broken[0], "line one");

  // Cards span the list, 16 apart; a one-line card is one line shorter, until the list
  // narrows enough to break it.
  const QFont body = [&] {
    QFont f = view()->font();
    f.setPixelSize(14);
    return f;
  }();
  const int line = QFontMetrics(body).lineSpacing();
  EXPECT_EQ(view()->cardRect(row(0)).width(), view()->viewport()->width());
  // QRect::bottom() is the last pixel inside, hence the extra 1. A card with top 0 and height 100
  // has bottom 99; with the next top at 116, 116 - 99 - 1 gives 16.
  EXPECT_EQ(view()->cardRect(row(1)).top() - view()->cardRect(row(0)).bottom() - 1, 16);
  // Row 1 shows two lines and row 2 one, so everything else in their heights has to be equal.
  EXPECT_EQ(view()->cardRect(row(1)).height() - view()->cardRect(row(2)).height(), line);
  // At 160 the text of row 2 needs a second line, so its height must be worked out again when the
  // list changes width.
  list->resize(160, 800);
  loop.drain();
  EXPECT_EQ(view()->cardRect(row(2)).height(), view()->cardRect(row(1)).height());
  EXPECT_EQ(view()->cardRect(row(2)).width(), view()->viewport()->width());

  QScrollBar* bar = view()->verticalScrollBar();
  // The step limit ends the loop if the list stops growing, so a failure shows in the count below
  // instead of hanging the test.
  for (int step = 0; step < 50 && rows() < total; ++step) {
    // The maximum is read again on each step because it moves down as rows are added. Draining the
    // loop then lets the list grow before the next scroll.
    bar->setValue(bar->maximum());
    loop.drain();
  }
  EXPECT_EQ(rows(), total);
}

}  // namespace
}  // namespace app
