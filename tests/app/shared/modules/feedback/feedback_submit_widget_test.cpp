/*
 * Checks the feedback form as its user meets it: first the plain rules for formats, sizes and text
 * length, then the widget in a window over a scripted manager. open() builds the form on a gRPC
 * repository and counts its requests to leave; tests then press keys and buttons or call the
 * controller, let the loop drain, and compare labels, toasts, dialogs and uploads. Picked files
 * come from a prepared picker. Work that uploads goes through run(), which keeps virtual time
 * still so that a toast is there to be read.
 */
#include "app/shared/modules/feedback/feedback_submit_widget.h"

#include "app/kit/focus_order.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTextCursor>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QThread>

#include <functional>
#include <QLabel>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/shared/common/widgets/app_image_uploader.h"
#include "app/shared/modules/feedback/feedback_confirm_dialog.h"
#include "app/shared/modules/feedback/feedback_form_rules.h"
#include "app/shared/modules/feedback/feedback_log_config_dialog.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "tests/app/shared/modules/feedback/feedback_form_fixture.h"
#include "tests/support/fake_image_picker.h"
#include "tests/support/grpc_stream/real_time_pump.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using appbase::UiActionType;
using common::UploadStatus;
using testmanager::Reply;

pb::File::Id fileId(const std::string& id) {
  pb::File::Id answer;
  answer.set_id(id);
  return answer;
}

// "👨‍👩‍👧": one user-perceived character of five code points.
const QString kFamily = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
// A second character made of several code units, so the counting is not tried on one sequence
// alone.
const QString kThumbTone = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");

TEST(FeedbackFormRules, FormatsSizesAndLogFiles) {
  struct Case {
    // What the manager says it takes, and below it the image formats the form is to offer.
    QStringList manager;
    QStringList allowed;
    QString english, chinese;
    bool logs;
  } cases[] = {
      {{".PNG", ".Jpg", "pdf"}, {"png", "jpg"}, "PNG and JPG", "PNG/JPG", false},
      {{}, {"png", "jpg", "jpeg", "webp"}, "PNG, JPG, JPEG, and WEBP", "PNG/JPG/JPEG/WEBP", true},
      {{"GIF", "TXT"}, {"gif"}, "GIF", "GIF", true},
      {{".txt"}, {"png", "jpg", "jpeg", "webp"}, "PNG, JPG, JPEG, and WEBP", "PNG/JPG/JPEG/WEBP", false},
  };
  // In the first row the dots and capitals go, and pdf falls out as no image format. An empty
  // list, or one without any image format such as ".txt", gives the four defaults. Logs need an
  // empty list or "TXT" in it; the spelling with a dot does not count.
  for (const Case& k : cases) {
    EXPECT_EQ(allowedImageExts(k.manager), k.allowed) << k.manager.join(',').toStdString();
    EXPECT_EQ(formatsLabel(k.allowed, true), k.english);
    EXPECT_EQ(formatsLabel(k.allowed, false), k.chinese);
    EXPECT_EQ(managerTakesLogFiles(k.manager), k.logs) << k.manager.join(',').toStdString();
  }
  // 5'242'880 is 5 x 1024 x 1024, a whole number shown without decimals. 10'000'000 divided by
  // 1'048'576 is about 9.54 and shows as 9.5.
  EXPECT_EQ(maxSizeLabel(5'242'880, true), "5 MB");
  EXPECT_EQ(maxSizeLabel(5'242'880, false), "5MB");
  EXPECT_EQ(maxSizeLabel(10'000'000, true), "9.5 MB");
  EXPECT_EQ(pickedExtension("/tmp/a.b/shot.PNG"), "png");
  // The extension is what follows the last dot of the whole path. A dot in a folder name thus
  // gives "b/shot", which matches no format, and a path without a dot gives nothing.
  EXPECT_EQ(pickedExtension("/tmp/a.b/shot"), "b/shot");
  EXPECT_EQ(pickedExtension("/tmp/shot"), "");

  // 498 letters and three composed characters make 501.
  const QString text = QString(498, 'a') + kFamily + kThumbTone + kFamily;
  EXPECT_EQ(descriptionLength(text), 501);
  // The cut removes the last family as a whole and does not split it between code units.
  EXPECT_EQ(cutToCharacters(text, 500), QString(498, 'a') + kFamily + kThumbTone);
}

class FeedbackSubmitWidgetTest : public testing::FeedbackWindowFixture {
 protected:
  // The form belongs to `page`. A test that wants a second form deletes the first one and opens
  // again; settings in `config` are made before the call.
  CommonFeedbackSubmitWidget* open(CommonFeedbackSubmitConfig formConfig = {}) {
    FeedbackSubmitServices services;
    services.repository = std::make_shared<GrpcFeedbackRepository>(*client, repoServices);
    services.zeroLogEnabled = [] { return false; };
    services.syncDeviceInfo = [] {};
    form = new CommonFeedbackSubmitWidget(formConfig, services, page);
    // Subscribes from the creation hook, so the exit counter is in place before a test touches the
    // controller.
    form->onControllerCreated = [this](CommonFeedbackSubmitController& c) {
      c.uiActionBus().on(UiActionType::feedbackRequestExit, [this](auto&&...) { ++exits; }, this);
    };
    form->resize(page->size());
    form->show();
    loop.drain();
    return form;
  }
  // Runs the form's coroutine against the manager to its end with virtual time
  // standing still (only timers already due fire): moving it while an upload is slow
  // would let the toast under test expire.
  void run(kit::Task<void> task) {
    bool done = false;
    auto runner = testsupport::markDone(std::move(task), &done);
    // The limit is measured in real time, because the virtual clock does not move in this loop and
    // could not end it.
    QElapsedTimer guard;
    guard.start();
    while (!done && guard.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // Fires the timers already due without moving the clock on.
      loop.advance(kit::Duration::zero());
      if (!done) QThread::usleep(500);  // rest instead of spinning
    }
    EXPECT_TRUE(done);
  }

  FeedbackRepositoryServices repoServices;
  testsupport::FakeImagePicker picker;
  CommonFeedbackSubmitWidget* form = nullptr;
  int exits = 0;
};

TEST_F(FeedbackSubmitWidgetTest, PickKeepsAllowedFormatsAndSizesAndUploadsThem) {
  config->supportedFileExtensions.assign({".PNG", ".Jpg", "pdf"});
  config->maxFileSize.set(8 * 1024 * 1024);
  manager.on("UploadFile").reply(Reply::answer(fileId("img")));
  open();
  EXPECT_EQ(form->captionLabel()->text(), "Supports PNG and JPG. Maximum size for one image is 8 MB.");

  // a.PNG and b.jpg pass. c.pdf and d.gif have formats not offered here, and e.Jpg is over 8 MiB.
  // The folder is named like an image, so it gets past the filters and fails when it is read.
  picker.next = {picker.file("a.PNG", 1000), picker.file("b.jpg", 6 * 1024 * 1024), picker.file("c.pdf", 10),
                 picker.file("d.gif", 10), picker.file("e.Jpg", 9 * 1024 * 1024), picker.folder("x.png")};
  run(form->pickImages());
  // The form was empty, so the picker was told that all five slots are free.
  EXPECT_EQ(picker.limits, (std::vector<std::optional<int>>{5}));
  EXPECT_EQ(toastText(), "Each file must be 8 MB or smaller.") << "the size toast comes after the format toast";
  auto items = form->controller()->uploadItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status, UploadStatus::success);
  EXPECT_EQ(items[1].status, UploadStatus::success) << "6 MiB under a manager limit of 8 MiB uploads";
  EXPECT_EQ(items[2].status, UploadStatus::failed) << "a folder cannot be read";
  // Three items but two calls: the unreadable folder did not reach the manager.
  EXPECT_EQ(manager.callCount("UploadFile"), 2u);
  // The tiles are read after a drain, which lets the form catch up with the controller's items.
  loop.drain();
  ASSERT_EQ(form->uploader()->tiles().size(), 3u);
  EXPECT_EQ(form->uploader()->tiles()[2]->retryText(), "Retry");
  EXPECT_EQ(form->screenshotCountLabel()->text(), "3/5");

  picker.next = {picker.file("f.png", 1), picker.file("g.png", 1), picker.file("h.png", 1)};
  // Three items are there, so the limit is 5 - 3 = 2. The picker returns three files all the same;
  // two are taken and the surplus one brings the toast.
  run(form->pickImages());
  EXPECT_EQ(picker.limits.back(), std::optional<int>(2));
  EXPECT_EQ(toastText(), "You can upload up to 5 screenshots.");
  EXPECT_EQ(form->controller()->images.size(), 5u);

  // All slots are taken now, so this call ends without opening the picker.
  run(form->pickImages());
  EXPECT_EQ(picker.limits.size(), 2u) << "no picker without a free slot";

  form->controller()->removeImage(4);
  // Two files come back for the one free slot, and the form itself has to keep the count at five.
  picker.next = {picker.file("i.png", 1), picker.file("j.png", 1)};
  run(form->pickImages());
  EXPECT_EQ(picker.limits.back(), std::nullopt) << "one free slot: no limit";
  EXPECT_EQ(form->controller()->images.size(), 5u);
}

TEST_F(FeedbackSubmitWidgetTest, CaptionAndLogRefusalInBothLanguages) {
  struct Case {
    QLocale locale;
    // The two ".txt" and "TXT" rows show the log rule at work: the first refuses logs, the second
    // opens the dialog. An empty logToast means that the dialog is expected.
    QStringList manager;
    QString caption;
    QString logToast;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), {}, "Supports PNG, JPG, JPEG, and WEBP. Maximum size for one image is 5 MB.", ""},
      {QLocale(QLocale::Chinese, QLocale::China), {}, "支持 PNG/JPG/JPEG/WEBP，单张不超过 5MB", ""},
      {QLocale(QLocale::English, QLocale::UnitedStates), {"png"}, "Supports PNG. Maximum size for one image is 5 MB.",
       "Log file upload is not supported."},
      {QLocale(QLocale::Chinese, QLocale::China), {".txt", "jpg"}, "支持 JPG，单张不超过 5MB", "当前不支持上传日志文件"},
      {QLocale(QLocale::Chinese, QLocale::China), {"PNG", "TXT"}, "支持 PNG，单张不超过 5MB", ""},
  };
  for (const Case& k : cases) {
    i18n::translator().setLocale(k.locale);
    config->supportedFileExtensions.assign(std::vector<QString>(k.manager.begin(), k.manager.end()));
    open();
    EXPECT_EQ(form->captionLabel()->text(), k.caption);
    // A toast left by the previous case would be read as the answer of this one.
    delete appui::currentFeedbackToast();
    auto opening = form->openLogConfig();
    loop.advance(std::chrono::milliseconds(1));
    if (k.logToast.isEmpty()) {
      EXPECT_NE(shownDialog<LogConfigContent>(), nullptr);
      // Closes the dialog while its form still exists, before the form is deleted below.
      appui::popRoute();
      loop.drain();
    } else {
      EXPECT_EQ(toastText(), k.logToast);
      EXPECT_EQ(shownDialog<LogConfigContent>(), nullptr);
    }
    delete form;
    loop.drain();
  }
}

TEST_F(FeedbackSubmitWidgetTest, CounterAndLimitCountCharactersNotCodeUnits) {
  open();
  FeedbackDescriptionField* field = form->descriptionField();
  // 499 letters and two families are 501 characters, so the last family is cut. What stays is 500
  // characters but 507 UTF-16 units, since a family takes eight.
  field->setPlainText(QString(499, 'a') + kFamily + kFamily);
  EXPECT_EQ(descriptionLength(field->toPlainText()), 500);
  EXPECT_EQ(form->counterLabel()->text(), "500/500");

  // Leaves room for two characters. The paste is cut to fit instead of being refused: both
  // composed characters go in and "xyz" does not.
  field->setPlainText(QString(498, 'a'));
  field->moveCursor(QTextCursor::End);
  QApplication::clipboard()->setText(kThumbTone + kFamily + "xyz");
  field->paste();
  EXPECT_EQ(field->toPlainText(), QString(498, 'a') + kThumbTone + kFamily);
  // The controller must hold the cut text, not the one that was pasted.
  EXPECT_EQ(form->controller()->content.value(), field->toPlainText());
  EXPECT_EQ(form->counterLabel()->text(), "500/500");
}

// At the limit a typed character is refused wherever the caret is: nothing is
// inserted and nothing at the end is lost. Keys that keep the length still work.
TEST_F(FeedbackSubmitWidgetTest, AFullDescriptionRefusesATypedCharacter) {
  open();
  FeedbackDescriptionField* field = form->descriptionField();
  // 497 + 3 = 500 characters. The different ending shows at once if an insertion pushed something
  // off the end.
  const QString full = QString(497, 'a') + "xyz";
  struct Case {
    const char* name;
    int caret, anchor;  // the selection typed over
    std::function<void()> keys;
    QString after;
    int caretAfter;
  } cases[] = {
      {"a letter in the middle", 3, 3, [&] { QTest::keyClick(field, Qt::Key_B); }, full, 3},
      {"a letter at the end", 500, 500, [&] { QTest::keyClick(field, Qt::Key_B); }, full, 500},
      {"a line break", 10, 10, [&] { QTest::keyClick(field, Qt::Key_Return); }, full, 10},
      {"an input method's text", 3, 3,
       [&] {
         // An input method delivers its text in an event of its own and not as a key press, so the
         // limit has to hold on that path as well.
         QInputMethodEvent commit;
         commit.setCommitString(QStringLiteral("中"));
         QApplication::sendEvent(field, &commit);
       },
       full, 3},
      {"a letter over one selected", 0, 1, [&] { QTest::keyClick(field, Qt::Key_B); }, "b" + full.mid(1), 1},
      {"a deletion", 500, 500, [&] { QTest::keyClick(field, Qt::Key_Backspace); }, full.left(499), 499},
  };
  // Typing over one selected letter passes although the field is full, because one goes and one
  // comes: "b" takes the place of the first "a" and the length stays 500.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field->setPlainText(full);
    field->setFocus();
    QTextCursor cursor = field->textCursor();
    // The anchor goes first; KeepAnchor then moves the caret and leaves a selection between them,
    // or none where both are equal.
    cursor.setPosition(c.anchor);
    cursor.setPosition(c.caret, QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
    c.keys();
    EXPECT_EQ(field->toPlainText(), c.after);
    EXPECT_EQ(field->textCursor().position(), c.caretAfter);
  }
  // Below the limit typing in the middle still inserts there.
  field->setPlainText(QString(499, 'a'));
  QTextCursor cursor = field->textCursor();
  // With 499 letters there is room for one more. Two stay before the caret and 497 after the new
  // letter.
  cursor.setPosition(2);
  field->setTextCursor(cursor);
  QTest::keyClick(field, Qt::Key_B);
  EXPECT_EQ(field->toPlainText(), "aab" + QString(497, 'a'));
}

TEST_F(FeedbackSubmitWidgetTest, FieldHeightFollowsTextBetween120And240) {
  open();
  EXPECT_EQ(form->descriptionField()->height(), 120);
  // Thirty lines need more than the upper limit, so the height stops at 240.
  form->descriptionField()->setPlainText(QString("line\n").repeated(30));
  loop.drain();
  EXPECT_EQ(form->descriptionField()->height(), 240);
  // Six lines fall strictly between both limits, which shows the height following the text and not
  // just switching from one limit to the other.
  form->descriptionField()->setPlainText("line\nline\nline\nline\nline\nline\n");
  loop.drain();
  EXPECT_GT(form->descriptionField()->height(), 120);
  EXPECT_LT(form->descriptionField()->height(), 240);
}

TEST_F(FeedbackSubmitWidgetTest, SubmittedConfirmationResetsOrLeaves) {
  open();
  // Waits for the dialog and not for the press to finish, as the question opens once the feedback
  // has been sent. Returns null if no dialog came up, which the callers assert on.
  auto submitOnce = [&](const QString& text) {
    form->controller()->onTypeChanged(FeedbackType::other);
    form->descriptionField()->setPlainText(text);
    auto pressing = form->onSubmitPressed();
    pumpUntil([&] { return shownDialog<FeedbackConfirmDialog>() != nullptr; });
    return shownDialog<FeedbackConfirmDialog>();
  };
  FeedbackConfirmDialog* dialog = submitOnce("first");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->props().semanticsPrefix, "feedback.submit.success");
  EXPECT_EQ(dialog->props().icon, FeedbackDialogIcon::success);
  testing::allOf<tolm::MButtonSet>(dialog).front()->items()[1]->activate();  // confirm
  loop.drain();
  // The type was set to other before the submit, so suggestion shows that the whole form was reset
  // and not just its text.
  EXPECT_EQ(form->controller()->type.value(), FeedbackType::suggestion);
  EXPECT_EQ(form->descriptionField()->toPlainText(), "");
  EXPECT_EQ(exits, 0);

  dialog = submitOnce("second");
  ASSERT_NE(dialog, nullptr);
  // Declining to write another one asks the panel to close, which arrives here as one exit
  // request.
  testing::allOf<tolm::MButtonSet>(dialog).front()->items()[0]->activate();  // cancel
  loop.drain();
  EXPECT_EQ(exits, 1);
  // Both feedbacks had been sent before the question was asked, so neither answer changes the
  // count.
  EXPECT_EQ(manager.callCount("CreateFeedback"), 2u);
}

TEST_F(FeedbackSubmitWidgetTest, LogSwitchOnThenCancelLeavesItOffAndFollowUpHasNoPills) {
  open();
  form->controller()->onTypeChanged(FeedbackType::fault);
  loop.drain();
  ASSERT_NE(form->logSection(), nullptr);
  auto* toggle = testing::allOf<tolm::MSwitch>(form->logSection()).front();
  toggle->click();
  // The dialog opens in a later turn of the loop, not inside the click.
  loop.advance(std::chrono::milliseconds(1));
  auto* content = shownDialog<LogConfigContent>();
  ASSERT_NE(content, nullptr);
  // Cancelling must leave no trace: logs off, no readout, and the switch back in its off position.
  content->cancel();
  loop.drain();
  EXPECT_FALSE(form->controller()->logEnabled.value());
  EXPECT_EQ(form->logSection()->findChild<QLabel*>("feedback.upload.log.readout"), nullptr);
  // Looked up anew, since the section may have replaced the switch that `toggle` points to.
  auto* fresh = testing::allOf<tolm::MSwitch>(form->logSection()).front();
  EXPECT_FALSE(fresh->isChecked());
  delete form;
  loop.drain();

  open(CommonFeedbackSubmitConfig::followUp("fb-1", FeedbackType::other));
  // The type of a follow-up is fixed by its thread, so there is nothing to choose.
  EXPECT_TRUE(form->typePills().empty());
  EXPECT_EQ(form->objectName(), "feedback.followup.module");
  EXPECT_EQ(form->descriptionField()->objectName(), "feedback.my_feedback.supplement.input");
  EXPECT_EQ(form->descriptionField()->placeholderText(),
            "Describe any issues related to your account, permissions, service support, privacy, or security.");
  // The getter's type does not offer items(), so the cast also checks which kind of button set the
  // form uses.
  auto* submit = dynamic_cast<tolm::MButtonSet*>(form->submitButtonSet());
  ASSERT_NE(submit, nullptr);
  EXPECT_EQ(submit->items()[0]->data().semanticIdentifier,
            std::optional<std::string>("feedback.my_feedback.supplement.submit"));
}

TEST_F(FeedbackSubmitWidgetTest, PillsWorkFromTheKeyboardAndTabLeavesTheField) {
  open();
  auto pills = form->typePills();
  ASSERT_EQ(pills.size(), 3u);
  EXPECT_EQ(pills[1]->objectName(), "feedback.type.fault");
  // Space and Return must both select a pill; one key is tried on fault and the other on other.
  QTest::keyClick(pills[1], Qt::Key_Space);
  EXPECT_EQ(form->controller()->type.value(), FeedbackType::fault);
  QTest::keyClick(pills[2], Qt::Key_Return);
  EXPECT_EQ(form->controller()->type.value(), FeedbackType::other);
  EXPECT_TRUE(pills[2]->isSelected());
  // Selecting one pill has to release the one chosen before.
  EXPECT_FALSE(pills[1]->isSelected());

  form->descriptionField()->setFocus();
  // Tab must move the focus on and leave no tab character in the text, or a keyboard user could
  // not get out of the field.
  QTest::keyClick(form->descriptionField(), Qt::Key_Tab);
  EXPECT_FALSE(form->descriptionField()->hasFocus());
  EXPECT_EQ(form->descriptionField()->toPlainText(), "");

  // The form's first stop is its first pill, not the frame that scrolls it.
  const std::vector<QWidget*> stops = kit::tabStops(form);
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.front(), pills[0]);
  // A scroll area that took focus would come before the pills as an extra stop with nothing to do
  // on it.
  EXPECT_EQ(form->findChild<QScrollArea*>()->focusPolicy(), Qt::NoFocus);
}

}  // namespace
}  // namespace app
