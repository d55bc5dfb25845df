/*
 * Tests the feedback detail screen: first its text helpers, then the widget and its controller
 * against a scripted manager. A widget test scripts the answer to GetFeedbackById, calls open() to
 * build the widget and wait for the first load, then reads child widgets by object name or calls
 * the controller directly. The answer has to be scripted before open(), because open() returns
 * only when that load has ended. Four kinds of UI action from the controller's bus are recorded in
 * `posted`, so toasts, navigation and exit requests are checked as plain data, in order.
 */
#include "app/shared/modules/feedback/feedback_detail_widget.h"

#include <QLabel>

#include "app/component_kit/components/mstate_view/m_state_view.h"
#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "tests/app/shared/modules/feedback/feedback_form_fixture.h"
#include "tests/support/connection/fake_connectivity_service.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using testmanager::Reply;
using namespace std::chrono_literals;

// The id matches the one open() asks for. Replies alternate sides, starting with the admin: with
// three replies, 0 and 2 are from the admin and 1 is not. The content carries HTML tags so that a
// label which interprets markup can be told from one that shows plain text.
pb::Feedback thread(int replies, int64_t type = 3, int files = 0) {
  pb::Feedback feedback;
  feedback.set_id("fb-7");
  feedback.set_createdat("2026-03-05T08:30:00Z");
  feedback.set_type(type);
  feedback.set_content("<b>VPN</b> drops");
  for (int i = 0; i < files; ++i) {
    auto* file = feedback.add_files();
    file->set_id("f" + std::to_string(i));
    file->set_name("shot.png");
    file->set_exists(true);
  }
  for (int i = 0; i < replies; ++i) {
    auto* reply = feedback.add_replies();
    reply->set_createdat("2026-03-06T09:00:00Z");
    reply->set_content("reply " + std::to_string(i));
    reply->set_fromadmin(i % 2 == 0);
  }
  return feedback;
}

TEST(FeedbackDetailTexts, WireTypesDatesAndCounts) {
  // Values 1, 2 and 3 have their own types. The values tried outside that range (0, 7 and -1) fall
  // back to suggestion.
  const std::pair<int64_t, FeedbackType> types[] = {{1, FeedbackType::other},      {3, FeedbackType::fault},
                                                    {2, FeedbackType::suggestion}, {0, FeedbackType::suggestion},
                                                    {7, FeedbackType::suggestion}, {-1, FeedbackType::suggestion}};
  for (const auto& [wire, type] : types) EXPECT_EQ(feedbackTypeFromWire(wire), type) << wire;

  // The expected text goes through the machine's own time zone, so the test gives the same verdict
  // wherever it runs.
  const QDateTime local = QDateTime(QDate(2026, 3, 5), QTime(8, 30), QTimeZone::utc()).toLocalTime();
  // Text that is not a usable date is cut to 16 characters, the length of "yyyy-MM-dd HH:mm": "not
  // a date at all, long" becomes "not a date at al". The year-one timestamp takes that path too
  // and keeps its T. Shorter and empty strings come back whole.
  const std::pair<QString, QString> dates[] = {
      {"2026-03-05T08:30:00Z", local.toString("yyyy-MM-dd HH:mm")},
      {"not a date at all, long", "not a date at al"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00"},
      {"short", "short"},
      {"", ""},
  };
  for (const auto& [raw, shown] : dates) EXPECT_EQ(feedbackDetailDateTime(raw), shown) << raw.toStdString();

  // No window fixture runs for this test, so it loads the tables itself. It leaves the Chinese
  // locale set; FeedbackWindowFixture::SetUp switches back to US English for the tests that look
  // at labels.
  i18n::translator().registerTables(i18n::Languages::keys());
  i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(feedbackAttachmentCountText(1, true), "1 screenshot");
  EXPECT_EQ(feedbackAttachmentCountText(2, true), "2 screenshots");
  i18n::translator().setLocale(QLocale(QLocale::Chinese, QLocale::China));
  EXPECT_EQ(feedbackAttachmentCountText(2, false), "图片附件 2 张");
}

class FeedbackDetailTest : public testing::FeedbackWindowFixture {
 protected:
  void SetUp() override {
    FeedbackWindowFixture::SetUp();
    connection::setNetworkStatus(&network);
  }
  // The widget goes first, while the network status is still installed and the window still
  // exists. Tests that already deleted it have set the pointer to null, which makes this delete do
  // nothing.
  void TearDown() override {
    delete detail;
    connection::setNetworkStatus(nullptr);
    FeedbackWindowFixture::TearDown();
  }

  CommonFeedbackDetailWidget* open() {
    detail = new CommonFeedbackDetailWidget("fb-7", {}, std::make_shared<GrpcFeedbackRepository>(*client), page);
    // Set before show(), so that the handlers are on the bus before the controller posts anything
    // a test wants to see. `type` is captured by value because the handler receives just the three
    // data values.
    detail->onControllerCreated = [this](CommonFeedbackDetailController& c) {
      for (UiActionType type : {UiActionType::commonShowToast, UiActionType::feedbackRequestExit,
                                UiActionType::commonNavigate, UiActionType::commonLoading}) {
        c.uiActionBus().on(type, [this, type](const QVariant& a, const QVariant& b, const QVariant& d) {
          posted.push_back({type, a, b, d});
        }, this);
      }
    };
    detail->resize(page->size());
    detail->show();
    // Ends on data and on error alike, so tests of a failed load can use open() too. The drain
    // then runs whatever the state change left queued before the test looks at widgets.
    pumpUntil([&] { return detail->controller()->loadState.value() != LoadState::loading; });
    loop.drain();
    return detail;
  }
  // Counts what is unfolded, not what exists: isVisibleTo() leaves out items that are hidden
  // themselves or sit under a hidden parent inside `detail`.
  std::vector<QWidget*> replyItems() const {
    std::vector<QWidget*> items;
    for (QWidget* w : detail->body()->findChildren<QWidget*>("feedback.my_feedback.reply.item"))
      if (w->isVisibleTo(detail)) items.push_back(w);
    return items;
  }
  // Returns null when no toggle is visible, which is how a thread that needs no folding shows up.
  QLabel* toggle() const {
    for (QLabel* l : detail->body()->findChildren<QLabel*>("feedback.detail.replies.toggle"))
      if (l->isVisibleTo(detail)) return l;
    return nullptr;
  }
  struct Posted {
    UiActionType type;
    QVariant data1, data2, data3;
  };

  // Must stay above `network`, whose initializer uses it; members are initialized in the order
  // they are declared.
  std::shared_ptr<testsupport::FakeConnectivityService> service = std::make_shared<testsupport::FakeConnectivityService>();
  connection::NetworkStatus network{service, [](const std::string&, const std::string&) {}};
  // A test that deletes this early must also reset it to null, since TearDown deletes it again.
  CommonFeedbackDetailWidget* detail = nullptr;
  std::vector<Posted> posted;
};

TEST_F(FeedbackDetailTest, RepliesFoldAfterTwoAndFoldAgainAfterAFollowUp) {
  // A one-time answer, used up by the first open(). The lasting answer scripted further down
  // serves the second widget and the refresh.
  manager.on("GetFeedbackById").once(Reply::answer(thread(2)));
  open();
  EXPECT_EQ(replyItems().size(), 2u);
  EXPECT_EQ(toggle(), nullptr);
  EXPECT_NE(detail->findChild<QLabel*>("feedback.detail.time"), nullptr);
  EXPECT_EQ(detail->findChild<QLabel*>("feedback.detail.type")->text(), "Type：Bug");
  // QLabel guesses the format by default and would render the <b> in the content as bold, so plain
  // text has to be set explicitly.
  EXPECT_EQ(detail->findChild<QLabel*>("feedback.detail.content")->textFormat(), Qt::PlainText);
  EXPECT_EQ(detail->findChild<QLabel*>("feedback.detail.log.note"), nullptr);
  EXPECT_EQ(detail->findChild<QWidget*>("feedback.detail.attachments"), nullptr);
  delete detail;
  detail = nullptr;

  manager.on("GetFeedbackById").reply(Reply::answer(thread(3)));
  open();
  EXPECT_EQ(replyItems().size(), 2u);
  ASSERT_NE(toggle(), nullptr);
  EXPECT_EQ(toggle()->text(), "View More");
  // The toggle holds the focus while the list changes, so the test also covers updating a focused
  // label.
  static_cast<QWidget*>(toggle())->setFocus();
  detail->controller()->toggleReplies();
  loop.drain();
  EXPECT_EQ(replyItems().size(), 3u);
  EXPECT_EQ(toggle()->text(), "Collapse");

  EXPECT_TRUE(await(testing::finished(detail->controller()->refreshAfterFollowUp())));
  loop.drain();
  // The refresh folds the list although it was expanded just before: three replies are loaded, two
  // are shown.
  EXPECT_FALSE(detail->controller()->repliesExpanded.value());
  EXPECT_EQ(replyItems().size(), 2u);
}

TEST_F(FeedbackDetailTest, FollowUpCarriesIdAndTypeAndDownloadsNameTheThread) {
  // Wire type 7 is unknown and reads as suggestion. The follow-up must carry that mapped type, not
  // the raw number.
  manager.on("GetFeedbackById").reply(Reply::answer(thread(0, 7, 2)));
  open();
  EXPECT_EQ(detail->findChild<QLabel*>("feedback.detail.attachments.count")->text(), "2 screenshots");
  detail->controller()->openFollowUp();
  // Stops the test before posted[0] is read from an empty list, and shows that opening the screen
  // posted none of the recorded actions.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].type, UiActionType::commonNavigate);
  EXPECT_EQ(posted[0].data1, "/feedback_followup");
  EXPECT_EQ(posted[0].data2, "fb-7");
  EXPECT_EQ(posted[0].data3.value<FeedbackType>(), FeedbackType::suggestion);
  const auto request = manager.calls("GetFeedbackById").front().request<pb::Feedback::Id>();
  EXPECT_EQ(request.id(), "fb-7");

  // Downloads arrive as a stream; here a single frame holds all nine bytes.
  pb::File chunk;
  chunk.set_chunk("png-bytes");
  manager.on("DownloadFile").reply(Reply::stream({testmanager::StreamStep::frame(chunk)}));
  auto bytes = await(detail->controller()->downloadImage("f1", true));
  ASSERT_TRUE(bytes && bytes->ok());
  EXPECT_EQ(bytes->value(), QByteArray("png-bytes"));
  const auto download = manager.calls("DownloadFile").front().request<pb::File::DownloadReq>();
  EXPECT_EQ(download.moduleid(), "fb-7");
  EXPECT_EQ(download.fileid(), "f1");
  EXPECT_TRUE(download.compressed());
}

TEST_F(FeedbackDetailTest, DeleteRunsOnceAtATimeAndSaysWhenItFailed) {
  manager.on("GetFeedbackById").reply(Reply::answer(thread(0)));
  // The 200 ms delay keeps the first delete in flight while the second confirmDelete() starts. The
  // error is used up once, so the delete at the end of the test gets a different answer and
  // succeeds.
  manager.on("DeleteFeedback").once(Reply::delayed(200ms, Reply::error(grpc::StatusCode::INTERNAL, "shared.x.y")));
  open();
  posted.clear();
  std::optional<bool> first, second;
  auto one = testing::into(testing::finished(detail->controller()->confirmDelete()), &first);
  auto two = testing::into(testing::finished(detail->controller()->confirmDelete()), &second);
  pumpUntil([&] { return first.has_value() && second.has_value(); });
  // Both tasks finish, but the one started during the wait sends no request and adds no toast of
  // its own.
  EXPECT_EQ(manager.callCount("DeleteFeedback"), 1u);
  std::vector<QString> toasts;
  for (const Posted& p : posted)
    if (p.type == UiActionType::commonShowToast) toasts.push_back(p.data1.toString());
  EXPECT_EQ(toasts, std::vector<QString>{"feedbackDeleteFailed"});
  EXPECT_FALSE(detail->controller()->deleting.value());
  // Loading has to be switched off as the last action, on failure too, or the screen would stay
  // covered.
  EXPECT_EQ(posted.back().type, UiActionType::commonLoading);
  EXPECT_EQ(posted.back().data1, QVariant(false));

  posted.clear();
  EXPECT_TRUE(await(testing::finished(detail->controller()->confirmDelete())));
  // Guards the indexes below. The success toast comes before the exit request, with one more
  // action on either side of the pair.
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[1].data1, "feedbackDeleteSuccess");
  EXPECT_EQ(posted[2].type, UiActionType::feedbackRequestExit);
}

TEST_F(FeedbackDetailTest, OnlyTheNewestLoadWrites) {
  manager.on("GetFeedbackById").once(Reply::answer(thread(1)));
  open();
  // The first load to reach the manager answers late with five replies, the second at once with two.
  std::atomic<int> answered{0};
  manager.on("GetFeedbackById").handle([&answered](const testmanager::RecordedCall&) {
    return ++answered == 1 ? Reply::delayed(400ms, Reply::answer(thread(5))) : Reply::answer(thread(2));
  });
  std::optional<bool> older, newer;
  auto a = testing::into(testing::finished(detail->controller()->load()), &older);
  // Waiting until the first request has reached the manager fixes which load gets the slow answer.
  // If both were started together, the two could arrive in either order.
  pumpUntil([&] { return answered.load() >= 1; });
  auto b = testing::into(testing::finished(detail->controller()->load()), &newer);
  pumpUntil([&] { return older.has_value() && newer.has_value(); });
  // The wait above includes the older load, so its five replies have already come in and been
  // dropped when this reads two.
  EXPECT_EQ(detail->controller()->feedback.value()->replies_size(), 2);
  EXPECT_EQ(detail->controller()->loadState.value(), LoadState::data);
}

TEST_F(FeedbackDetailTest, ErrorTextFollowsTheNetworkAndCheckNeedsANetwork) {
  manager.on("GetFeedbackById").reply(Reply::error(grpc::StatusCode::NOT_FOUND, "shared.feedback.not_found"));
  open();
  ASSERT_EQ(detail->face(), CommonFeedbackDetailWidget::Face::error);
  // Looks the view up on each call instead of keeping a pointer, so it also works if a network
  // change replaces the view. A missing view gives an empty string, which fails the comparison
  // rather than crashing.
  auto description = [&] {
    auto* view = detail->findChild<tolm::MStateView*>("feedback.detail.error");
    return view != nullptr ? QString::fromStdString(view->props().errorDescription) : QString();
  };
  EXPECT_EQ(description(), "Failed to Load Information");
  // An empty report means no links, which switches the text to the connection message. Reporting
  // ethernet brings the first text back without a new load.
  service->report({});
  loop.drain();
  EXPECT_EQ(description(), "Connection failed.");
  service->report({connection::LinkKind::ethernet});
  loop.drain();
  EXPECT_EQ(description(), "Failed to Load Information");
  const size_t loads = manager.callCount("GetFeedbackById");

  // Clears the lasting error, so that the next load gets the thread with one file.
  manager.resetScripts();
  manager.on("GetFeedbackById").reply(Reply::answer(thread(0, 3, 1)));
  EXPECT_TRUE(await(testing::finished(detail->controller()->load())));
  EXPECT_EQ(manager.callCount("GetFeedbackById"), loads + 1);
  loop.drain();
  // `answer` is what the service replies when asked, while report() pushes a change. Opening the
  // preview depends on the former: with no link kinds it shows a toast and opens no dialog.
  service->answer = testsupport::Kinds{};
  auto previewing = detail->previewFiles({thread(0, 3, 1).files(0)});
  loop.advance(1ms);
  EXPECT_EQ(toastText(), "Network connection error. Please check your network.");
  EXPECT_FALSE(navigator->hasModal());

  service->answer = testsupport::Kinds{connection::LinkKind::wifi};
  auto opening = detail->previewFiles({thread(0, 3, 1).files(0)});
  loop.advance(1ms);
  EXPECT_TRUE(navigator->hasModal());
  // Exactly one dialog after two attempts shows that the offline one left none behind.
  EXPECT_EQ(testing::allOf<FeedbackImagePreviewDialog>(window.get()).size(), 1u);
}

}  // namespace
}  // namespace app
