/*
 * Checks CommonFeedbackSubmitController without a window, over a gRPC repository and a scripted
 * manager: uploading picked images, exporting and uploading logs, and sending a new feedback or a
 * follow-up. make() builds a controller, records its toast, loading and exit actions in `posted`,
 * and puts it in the locator under the tag "test". Tests await the controller's tasks, then
 * compare its values, the recorded actions and the requests that reached the manager. Where a test
 * builds a controller per case, it removes the old one from the locator before it makes the next.
 */
#include "app/shared/modules/feedback/feedback_submit_controller.h"

#include "app/kit/locator.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/feedback/upload_frames.h"
#include "tests/app/shared/net/feedback/manager_fixture.h"

#include <QFile>

namespace app {
namespace {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using common::UploadStatus;
using testmanager::Reply;
using namespace std::chrono_literals;

pb::File::Id fileId(const std::string& id) {
  pb::File::Id answer;
  answer.set_id(id);
  return answer;
}

// Gives a task without a result the value true, so that await() and into() have something to hand
// back when it ends.
kit::Task<bool> finished(kit::Task<void> task) {
  co_await task;
  co_return true;
}

// One recorded UI action with its arguments. For a toast the tests read the message key in data1,
// true in data2 for a refusal or error, and an identifier in data3. For loading, data1 is false
// when it ends.
struct Posted {
  UiActionType type;
  QVariant data1, data2, data3;
};

class FeedbackSubmitControllerTest : public testing::ManagerFixture {
 protected:
  void SetUp() override {
    manager.setSessionChecks(true);
    signIn();
    ASSERT_TRUE(join());
    // Signing in and joining may have left calls behind; the counts in the tests must start from
    // zero.
    manager.clearCalls();
    // A fixed zone keeps the day boundaries of the log window independent of the machine running
    // the test.
    repoServices.zone = QTimeZone::utc();
    repoServices.readRecentLogs = [this](int days) -> kit::Task<std::optional<QString>> {
      exportedDays.push_back(days);
      // The text goes in as a parameter, because a coroutine copies its parameters into its frame.
      // A capture would live in the lambda object, which is gone after this statement while the
      // task may still run.
      return [](std::optional<QString> text) -> kit::Task<std::optional<QString>> { co_return text; }(exportText);
    };
  }

  std::shared_ptr<CommonFeedbackSubmitController> make(CommonFeedbackSubmitConfig config = {}) {
    FeedbackSubmitServices services;
    services.repository = std::make_shared<GrpcFeedbackRepository>(*client, repoServices);
    // Reads the fixture's flag at each call, so a test can switch it after the controller was
    // built.
    services.zeroLogEnabled = [this] { return zeroLog; };
    services.syncDeviceInfo = [this] { ++deviceSyncs; };
    auto controller = std::make_shared<CommonFeedbackSubmitController>(std::move(config), std::move(services));
    // Just these three kinds are recorded, which is what lets tests compare the whole sequence in
    // `posted`.
    for (UiActionType type : {UiActionType::commonShowToast, UiActionType::commonLoading,
                              UiActionType::feedbackRequestExit}) {
      controller->uiActionBus().on(
          type, [this, type](const QVariant& a, const QVariant& b, const QVariant& c) { posted.push_back({type, a, b, c}); },
          this);
    }
    // Uses a tag of its own, by which TearDown and the case loops find the controller again to
    // remove it.
    kit::Locator::instance().put<CommonFeedbackSubmitController>(controller, QStringLiteral("test"));
    return controller;
  }

  // Also runs after loops that have already removed their last controller, so nothing may be
  // registered under the tag by then.
  void TearDown() override { kit::Locator::instance().remove<CommonFeedbackSubmitController>(QStringLiteral("test"), true); }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    QFile file(path);
    // EXPECT instead of ASSERT, since ASSERT cannot be used in a function that returns a value.
    // The file is closed, and so flushed, when `file` goes out of scope.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // Message keys in the order they were posted, not translated texts.
  QStringList toasts() const {
    QStringList keys;
    for (const Posted& p : posted)
      if (p.type == UiActionType::commonShowToast) keys << p.data1.toString();
    return keys;
  }

  // Comes back when the uploads of this pick have ended, so tests can read the item statuses right
  // away.
  void pick(CommonFeedbackSubmitController& c, const QStringList& paths) {
    EXPECT_TRUE(await(finished(c.onImagesPicked(paths))));
  }

  FeedbackRepositoryServices repoServices;
  std::optional<QString> exportText = QStringLiteral("log export\n--- a.txt ---\nline\n");
  std::vector<int> exportedDays;
  bool zeroLog = false;
  int deviceSyncs = 0;
  std::vector<Posted> posted;
  QTemporaryDir files;
};

TEST_F(FeedbackSubmitControllerTest, PickFillsFreeSlotsAndUploadsOneAfterAnother) {
  auto c = make();
  EXPECT_EQ(deviceSyncs, 1);
  // Three items already present (their uploads fail: the files are missing).
  pick(*c, {"/nope/1.png", "/nope/2.png", "/nope/3.png"});
  // A failed item still takes up a slot: three of the five are gone.
  ASSERT_EQ(c->images.size(), 3u);

  // The delay makes the order visible: two uploads sent together would reach the manager almost at
  // once.
  manager.on("UploadFile").reply(Reply::delayed(300ms, Reply::answer(fileId("id"))));
  const QByteArray first("first-bytes"), second("second");
  const QStringList paths{writeFile("a.png", first), writeFile("b.png", second), writeFile("c.png", "x"),
                          writeFile("d.png", "y")};
  // Four paths meet 5 - 3 = 2 free slots, so a.png and b.png go in and the other two are dropped.
  pick(*c, paths);

  ASSERT_EQ(c->images.size(), 5u);
  EXPECT_EQ(toasts(), QStringList{}) << "a surplus of the controller's own pick is dropped silently";
  auto calls = manager.calls("UploadFile");
  ASSERT_EQ(calls.size(), 2u);
  // The bound is 10 ms below the scripted 300 ms to allow for timer jitter.
  EXPECT_GE(calls[1].arrivedAt - calls[0].arrivedAt, 290ms) << "the second starts after the first answered";
  // The first message of the upload stream carries the file's metadata.
  const auto meta = [](const testmanager::RecordedCall& call) { return call.request<pb::File>(0).metadata(); };
  EXPECT_EQ(meta(calls[0]).filename(), "a.png");
  EXPECT_EQ(meta(calls[0]).md5(), md5Hex(first).toStdString());
  EXPECT_EQ(meta(calls[1]).filename(), "b.png");
  EXPECT_EQ(meta(calls[1]).md5(), md5Hex(second).toStdString());
  EXPECT_EQ(c->images.at(3).item.status, UploadStatus::success);
  EXPECT_EQ(c->images.at(4).item.fileId, QStringLiteral("id"));

  // With no slot free at all the pick is refused with a toast, unlike the silent surplus above.
  pick(*c, {paths[2]});
  EXPECT_EQ(toasts(), QStringList{"feedbackScreenshotLimit"});
}

TEST_F(FeedbackSubmitControllerTest, ItemRemovedWhileWaitingIsNeverSentAndTwoPicksOfOneFileAreTwoItems) {
  auto c = make();
  manager.on("UploadFile").reply(Reply::delayed(300ms, Reply::answer(fileId("id"))));
  const QString a = writeFile("a.png", "a"), b = writeFile("b.png", "b"), d = writeFile("d.png", "d");
  std::optional<bool> done;
  auto running = testing::into(finished(c->onImagesPicked({a, b, a, d})), &done);
  // From here a.png is on its way and the other three wait, so index 1 is an item whose upload has
  // not begun.
  manager.waitForCalls("UploadFile", 1);
  c->removeImage(1);  // b, waiting for its turn
  // An index out of range is ignored and must not disturb the queue.
  c->removeImage(-1);
  pumpUntil([&] { return done.has_value(); });

  QStringList sent;
  for (const auto& call : manager.calls("UploadFile"))
    sent << QString::fromStdString(call.request<pb::File>(0).metadata().filename());
  // Four picks less the removed one make three uploads. a.png appears twice because items are not
  // merged by path.
  EXPECT_EQ(sent, (QStringList{"a.png", "a.png", "d.png"}));
  ASSERT_EQ(c->images.size(), 3u);
  for (const auto& picked : c->images.value()) EXPECT_EQ(picked.item.status, UploadStatus::success);
}

TEST_F(FeedbackSubmitControllerTest, SubmitRefusesWhileUploadingBeforeFailedAndNeedsText) {
  auto c = make();
  pick(*c, {"/missing/one.png"});  // fails at once: unreadable
  ASSERT_EQ(c->images.at(0).item.status, UploadStatus::failed);

  EXPECT_FALSE(*await(c->submit()));
  EXPECT_EQ(c->contentError.value(), "feedbackDescriptionRequired");
  // Blanks alone do not count as text, so the error stays.
  c->onContentChanged(QStringLiteral("  "));
  EXPECT_FALSE(c->contentError.value().isEmpty());
  c->onContentChanged(QStringLiteral("text"));
  EXPECT_TRUE(c->contentError.value().isEmpty());

  manager.on("UploadFile").reply(Reply::delayed(2s, Reply::answer(fileId("late"))));
  std::optional<bool> picked;
  auto running = testing::into(finished(c->onImagesPicked({writeFile("b.png", "b")})), &picked);
  manager.waitForCalls("UploadFile", 1);
  // Clears earlier actions so that front() below is the toast of this very submit.
  posted.clear();
  EXPECT_FALSE(*await(c->submit()));
  // One image has failed and another is still uploading. The toast names the upload, so that check
  // comes before the one for failures.
  EXPECT_EQ(toasts(), QStringList{"feedbackImageUploadingWait"});
  EXPECT_EQ(posted.front().data2, QVariant(true));
  pumpUntil([&] { return picked.has_value(); });

  posted.clear();
  // The upload has ended by now, and the failed image is what remains in the way.
  EXPECT_FALSE(*await(c->submit()));
  EXPECT_EQ(toasts(), QStringList{"feedbackImageHasFailed"});
  EXPECT_EQ(manager.callCount("CreateFeedback"), 0u);

  // A retry that succeeds clears the way; out-of-range indexes do nothing.
  EXPECT_TRUE(await(finished(c->retryImage(5))));
  // Takes out the failed item, which is what frees the submit here: the retry above had an index
  // past the end and changed nothing.
  c->removeImage(0);
  posted.clear();
  EXPECT_TRUE(*await(c->submit()));
  EXPECT_EQ(manager.callCount("CreateFeedback"), 1u);
}

TEST_F(FeedbackSubmitControllerTest, CreateFeedbackCarriesTypeTrimmedTextFileIdsAndLogsOnlyForAFault) {
  // wireType is the number expected in the request; logInfo tells whether the request should have
  // a log part at all.
  struct Case {
    FeedbackType type;
    bool uploadLogs;
    int64_t wireType;
    bool logInfo;
  } cases[] = {
      {FeedbackType::suggestion, false, 2, false},
      {FeedbackType::other, false, 1, false},
      {FeedbackType::fault, false, 3, false},
      {FeedbackType::fault, true, 3, true},
  };
  for (const Case& k : cases) {
    // Scripts and recorded calls outlive a controller, so both are cleared to let each case count
    // from zero.
    manager.resetScripts();
    manager.clearCalls();
    int n = 0;
    // Numbers the files in the order they arrive, which lets the checks below tell a log file from
    // an image.
    manager.on("UploadFile").handle([&n](const testmanager::RecordedCall&) {
      return Reply::answer(fileId("file-" + std::to_string(++n)));
    });
    auto c = make();
    // The log is uploaded while the type is fault; the type of the case is set after that.
    c->onTypeChanged(FeedbackType::fault);
    if (k.uploadLogs) EXPECT_TRUE(*await(c->uploadLogFiles(3, 30)));
    c->onTypeChanged(k.type);
    pick(*c, {writeFile("one.png", "1"), writeFile("two.png", "2")});
    c->onContentChanged(QStringLiteral("  网络断开 \n"));
    EXPECT_TRUE(*await(c->submit()));

    ASSERT_EQ(manager.callCount("CreateFeedback"), 1u);
    const auto call = manager.calls("CreateFeedback").front();
    // The request must go out with the access token of the signed-in user.
    EXPECT_EQ(call.authorization(), std::optional<std::string>(UserLoginStorage::getAccessToken().toStdString()));
    const auto request = call.request<pb::Feedback::CreateReq>();
    EXPECT_EQ(request.type(), k.wireType);
    EXPECT_EQ(QString::fromStdString(request.content()), QStringLiteral("网络断开"));
    EXPECT_EQ(request.feedbackid(), "");
    // The log goes up first. With logs it is file-1 and the images are file-2 and file-3; without
    // logs the images are file-1 and file-2.
    const int imageBase = k.uploadLogs ? 2 : 1;
    ASSERT_EQ(request.files_size(), 2);
    EXPECT_EQ(request.files(0), "file-" + std::to_string(imageBase));
    EXPECT_EQ(request.files(1), "file-" + std::to_string(imageBase + 1));
    // Without logs the part is absent from the request, not merely empty.
    EXPECT_EQ(request.has_loginfo(), k.logInfo);
    if (k.logInfo) {
      EXPECT_EQ(request.loginfo().expiredays(), 30);
      ASSERT_EQ(request.loginfo().files_size(), 1);
      EXPECT_EQ(request.loginfo().files(0), "file-1");
    }
    EXPECT_FALSE(c->submitting.value());
    kit::Locator::instance().remove<CommonFeedbackSubmitController>(QStringLiteral("test"), true);
  }
}

TEST_F(FeedbackSubmitControllerTest, LogWindowIsTheOneTheExportCovered) {
  // Half a minute before midnight, so the submit one minute later falls on the next day.
  loop.clock().setWallTime(QDateTime(QDate(2026, 3, 5), QTime(23, 59, 30), QTimeZone::utc()));
  manager.on("UploadFile").reply(Reply::answer(fileId("log")));
  auto c = make();
  c->onTypeChanged(FeedbackType::fault);
  // Exports one day, to be kept for seven.
  ASSERT_TRUE(*await(c->uploadLogFiles(1, 7)));
  loop.clock().setWallTime(QDateTime(QDate(2026, 3, 6), QTime(0, 0, 30), QTimeZone::utc()));
  c->onContentChanged(QStringLiteral("after midnight"));
  ASSERT_TRUE(*await(c->submit()));
  const auto request = manager.calls("CreateFeedback").front().request<pb::Feedback::CreateReq>();
  // The window is the whole day of the export, from midnight to midnight. Working it out again at
  // submit time would move it one day on.
  EXPECT_EQ(request.loginfo().starttime(), "2026-03-05T00:00:00+00:00");
  EXPECT_EQ(request.loginfo().endtime(), "2026-03-06T00:00:00+00:00");
}

TEST_F(FeedbackSubmitControllerTest, FollowUpRepliesThenToastsAndAsksToLeave) {
  auto c = make(CommonFeedbackSubmitConfig::followUp(QStringLiteral("fb-9"), FeedbackType::fault));
  // A follow-up does not trigger the device sync that a new feedback does.
  EXPECT_EQ(deviceSyncs, 0);
  EXPECT_EQ(c->type.value(), FeedbackType::fault);
  EXPECT_TRUE(c->showLogSection());
  // A follow-up keeps the type of its thread, so the change is ignored.
  c->onTypeChanged(FeedbackType::other);
  EXPECT_EQ(c->type.value(), FeedbackType::fault);
  EXPECT_FALSE(*await(c->submit()));
  EXPECT_EQ(c->contentError.value(), "feedbackFollowUpRequired");

  c->onContentChanged(QStringLiteral("more"));
  posted.clear();
  EXPECT_TRUE(*await(c->submit()));
  ASSERT_EQ(manager.callCount("ReplyFeedback"), 1u);
  EXPECT_EQ(manager.callCount("CreateFeedback"), 0u);
  // A reply uses the same request message as a new feedback and differs by the filled feedbackid.
  const auto request = manager.calls("ReplyFeedback").front().request<pb::Feedback::CreateReq>();
  EXPECT_EQ(request.feedbackid(), "fb-9");
  EXPECT_EQ(request.type(), 3);
  std::vector<UiActionType> order;
  for (const Posted& p : posted) order.push_back(p.type);
  // The two loading actions enclose the toast and the exit request, so the overlay is taken down
  // after the form has asked to leave.
  EXPECT_EQ(order, (std::vector<UiActionType>{UiActionType::commonLoading, UiActionType::commonShowToast,
                                              UiActionType::feedbackRequestExit, UiActionType::commonLoading}));
  EXPECT_EQ(posted[1].data1, "feedbackFollowUpSuccess");
}

TEST_F(FeedbackSubmitControllerTest, ManagerErrorKeepsEveryInput) {
  struct Case {
    CommonFeedbackSubmitConfig config;
    const char* rpc;
    const char* toast;
    const char* id;
  } cases[] = {
      {{}, "CreateFeedback", "feedbackSubmitFailed", "feedback.submit.error.toast"},
      {CommonFeedbackSubmitConfig::followUp("fb-1", FeedbackType::suggestion), "ReplyFeedback",
       "feedbackFollowUpFailed", "feedback.followup.error.toast"},
  };
  manager.on("UploadFile").reply(Reply::answer(fileId("img")));
  for (const Case& k : cases) {
    // Scripted for the rpc of this case alone. The cases use different calls, so the count below
    // needs no clearing between them.
    manager.on(k.rpc).reply(Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.feedback.invalid"));
    auto c = make(k.config);
    pick(*c, {writeFile("a.png", "a")});
    c->onContentChanged(QStringLiteral(" keep me "));
    posted.clear();
    EXPECT_FALSE(*await(c->submit())) << k.rpc;
    EXPECT_EQ(manager.callCount(k.rpc), 1u) << "a refused call is not repeated";
    ASSERT_EQ(toasts(), QStringList{k.toast});
    const auto toast = std::find_if(posted.begin(), posted.end(),
                                    [](const Posted& p) { return p.type == UiActionType::commonShowToast; });
    EXPECT_EQ(toast->data2, QVariant(true));
    EXPECT_EQ(toast->data3, QVariant(QString::fromLatin1(k.id)));
    // Loading must also end after an error, or the window would stay locked.
    EXPECT_EQ(posted.back().type, UiActionType::commonLoading);
    EXPECT_EQ(posted.back().data1, QVariant(false));
    // The blanks are still there: trimming is for the request and leaves the user's own text as
    // typed.
    EXPECT_EQ(c->content.value(), " keep me ");
    EXPECT_EQ(c->images.size(), 1u);
    EXPECT_FALSE(c->submitting.value());
    kit::Locator::instance().remove<CommonFeedbackSubmitController>(QStringLiteral("test"), true);
    manager.resetScripts();
    // resetScripts() has dropped the upload reply too, and the next case needs it for its image.
    manager.on("UploadFile").reply(Reply::answer(fileId("img")));
  }
}

TEST_F(FeedbackSubmitControllerTest, LogUploadRefusalsAndEmptyExport) {
  auto c = make();
  c->onTypeChanged(FeedbackType::fault);
  // Zero-log mode both hides the section and refuses the upload, so a call that gets past the
  // hidden section is stopped as well.
  zeroLog = true;
  EXPECT_FALSE(c->showLogSection());
  EXPECT_FALSE(*await(c->uploadLogFiles(3, 7)));
  EXPECT_EQ(toasts(), QStringList{"feedbackZeroLogBlocked"});
  // The refusal comes before the export: no log was read.
  EXPECT_TRUE(exportedDays.empty());

  zeroLog = false;
  // An export of blanks counts as empty. The log is read this time, for 7 days, but no file is
  // sent.
  exportText = QStringLiteral("   \n");
  EXPECT_FALSE(*await(c->uploadLogFiles(7, 30)));
  EXPECT_EQ(exportedDays, std::vector<int>{7});
  EXPECT_EQ(toasts(), (QStringList{"feedbackZeroLogBlocked", "feedbackLogEmpty"}));
  EXPECT_EQ(manager.callCount("UploadFile"), 0u);
  EXPECT_FALSE(c->logEnabled.value());
}

TEST_F(FeedbackSubmitControllerTest, CancelCloseAndResetDropALateAnswerFailureKeepsTheEarlierOne) {
  // Three ways to give up a log upload that is under way; all of them must lead to the same end
  // state.
  struct Case {
    const char* name;
    std::function<void(CommonFeedbackSubmitController&)> act;
  } cases[] = {
      {"cancel", [](CommonFeedbackSubmitController& c) { c.cancelLogUpload(); }},
      {"close", [](CommonFeedbackSubmitController& c) { c.closeLog(); }},
      {"reset", [](CommonFeedbackSubmitController& c) { c.resetToDefault(); }},
  };
  for (const Case& k : cases) {
    manager.resetScripts();
    manager.on("UploadFile").reply(Reply::delayed(300ms, Reply::answer(fileId("log"))));
    auto c = make();
    c->onTypeChanged(FeedbackType::fault);
    std::optional<bool> answer;
    auto running = testing::into(c->uploadLogFiles(3, 30), &answer);
    // Runs while the answer is still 300 ms away, so the success arrives after the upload was
    // given up.
    k.act(*c);
    pumpUntil([&] { return answer.has_value(); });
    EXPECT_FALSE(*answer) << k.name;
    EXPECT_FALSE(c->logEnabled.value()) << k.name;
    EXPECT_TRUE(c->logFileIds().isEmpty()) << k.name;
    // The 3 days asked for were not taken over; the range is at its default of 1.
    EXPECT_EQ(c->logRangeDays.value(), 1) << k.name;
    kit::Locator::instance().remove<CommonFeedbackSubmitController>(QStringLiteral("test"), true);
  }

  manager.resetScripts();
  // The first upload gets this answer, later ones the error scripted next.
  manager.on("UploadFile").once(Reply::answer(fileId("log-1")));
  manager.on("UploadFile").reply(Reply::error(grpc::StatusCode::INTERNAL, "shared.file.store_failed"));
  auto c = make();
  c->onTypeChanged(FeedbackType::fault);
  EXPECT_TRUE(*await(c->uploadLogFiles(3, 30)));
  // Asks for 7 and 7 and fails. The checks below find 3 and 30 with log-1, so new settings are
  // taken over on success and a failure costs the user nothing.
  EXPECT_FALSE(*await(c->uploadLogFiles(7, 7)));
  EXPECT_TRUE(c->logEnabled.value());
  EXPECT_EQ(c->logFileIds(), QStringList{"log-1"});
  EXPECT_EQ(c->logRangeDays.value(), 3);
  EXPECT_EQ(c->logExpireDays.value(), 30);
}

TEST_F(FeedbackSubmitControllerTest, LeavingFaultDropsTheLogsAndComingBackRestoresThem) {
  manager.on("UploadFile").reply(Reply::answer(fileId("log")));
  auto c = make();
  EXPECT_FALSE(c->isDirty());
  c->onTypeChanged(FeedbackType::fault);
  ASSERT_TRUE(*await(c->uploadLogFiles(3, 7)));
  EXPECT_TRUE(c->isDirty());
  EXPECT_TRUE(c->buildDraft().attachLogs);

  // The upload is kept but no longer counts: it is neither attached to the draft nor a reason to
  // ask before leaving.
  c->onTypeChanged(FeedbackType::suggestion);
  EXPECT_FALSE(c->showLogSection());
  EXPECT_FALSE(c->isDirty());
  EXPECT_FALSE(c->buildDraft().attachLogs);

  c->onTypeChanged(FeedbackType::fault);
  EXPECT_TRUE(c->isDirty());
  EXPECT_TRUE(c->buildDraft().attachLogs);
  zeroLog = true;  // derived on every read
  // The type is still fault here, so a changed type alone does not make the form dirty.
  EXPECT_FALSE(c->isDirty());

  c->onContentChanged(QStringLiteral("x"));
  c->resetToDefault();
  EXPECT_EQ(c->type.value(), FeedbackType::suggestion);
  EXPECT_TRUE(c->content.value().isEmpty());
  // Checked apart from isDirty(), which zero-log mode would keep false for logs even if they were
  // still there.
  EXPECT_FALSE(c->logEnabled.value());
  EXPECT_FALSE(c->isDirty());
}

}  // namespace
}  // namespace app
