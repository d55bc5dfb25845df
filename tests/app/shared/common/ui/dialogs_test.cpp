#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/ui/dialogs/bottom_sheet.h"
#include "app/shared/common/ui/dialogs/confirm_dialog.h"
#include "app/shared/common/ui/dialogs/delete_account_dialog.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/common/ui/dialogs/popup_menu_overlay.h"
#include "app/shared/common/ui/dialogs/test_code_dialog.h"
#include "app/shared/common/ui/gestures/custom_gesture_detector.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace appui {
namespace {

using namespace std::chrono_literals;

class Dialogs : public testsupport::AppWindowFixture {
 protected:
  template <typename D>
  D* shown() const {
    for (auto* host : testsupport::allOf<MModalDialog>(window.get())) {
      if (!host->isClosed()) {
        if (auto* d = testsupport::firstOf<D>(host)) return d;
      }
    }
    return nullptr;
  }
  static std::vector<tolm::MButtonSetItem*> buttonsOf(QWidget* dialog) {
    // A rebuilt row replaces the old one, which stays hidden until deleted.
    for (auto* set : testsupport::allOf<tolm::MButtonSet>(dialog)) {
      if (!set->isHidden()) return set->items();
    }
    return {};
  }
  QWidget* barrier() const { return window->findChild<QWidget*>("kit.modal.barrier"); }
  // Keeps a dialog's result once its route closes.
  struct Outcome {
    bool done = false;
    std::optional<bool> answer;
  };
  static kit::Task<void> capture(kit::Task<std::optional<bool>> task, std::shared_ptr<Outcome> outcome) {
    outcome->answer = co_await task;
    outcome->done = true;
  }
};

TEST_F(Dialogs, NoticeErrorHasOneKnowButtonWarningHasTwo) {
  auto error = NoticeDialog::show(nullptr, "m", "t", {.type = NoticeType::error});
  auto* notice = shown<NoticeDialog>();
  ASSERT_NE(notice, nullptr);
  ASSERT_EQ(buttonsOf(notice).size(), 1u);
  EXPECT_EQ(buttonsOf(notice)[0]->data().text, "know");
  popRoute();
  loop.drain();
  auto warning = NoticeDialog::show(nullptr, "m", "t");
  notice = shown<NoticeDialog>();
  ASSERT_EQ(buttonsOf(notice).size(), 2u);
  EXPECT_EQ(buttonsOf(notice)[0]->data().text, "cancel");
  EXPECT_EQ(buttonsOf(notice)[1]->data().text, "confirm");
  EXPECT_EQ(notice->card()->width(), 320);
}

TEST_F(Dialogs, NoticeResultsAndCallbacks) {
  struct Case {
    const char* name;
    std::function<void(NoticeDialog*, QWidget* barrier)> act;
    std::optional<bool> answer;
    int confirms, cancels;
  } cases[] = {
      {"confirm", [](NoticeDialog* d, QWidget*) { buttonsOf(d)[1]->activate(); }, true, 1, 0},
      {"cancel button", [](NoticeDialog* d, QWidget*) { buttonsOf(d)[0]->activate(); }, false, 0, 1},
      {"barrier tap", [](NoticeDialog*, QWidget* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(2, 2)); },
       std::nullopt, 0, 1},
      {"escape", [](NoticeDialog* d, QWidget*) { QTest::keyClick(d->parentWidget(), Qt::Key_Escape); }, std::nullopt,
       0, 1},
  };
  for (const Case& c : cases) {
    int confirms = 0, cancels = 0;
    auto outcome = std::make_shared<Outcome>();
    auto run = capture(NoticeDialog::show(nullptr, "m", "t",
                                          {.onConfirm = [&] { ++confirms; },
                                           .onCancel = [&] { ++cancels; },
                                           .barrierDismissible = true}),
                       outcome);
    auto* notice = shown<NoticeDialog>();
    ASSERT_NE(notice, nullptr) << c.name;
    c.act(notice, barrier());
    loop.drain();
    EXPECT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->answer, c.answer) << c.name;
    EXPECT_EQ(confirms, c.confirms) << c.name;
    EXPECT_EQ(cancels, c.cancels) << c.name;
    EXPECT_FALSE(navigator->hasModal()) << c.name;
  }
}

TEST_F(Dialogs, BarrierNotDismissibleKeepsTheDialog) {
  auto open = NoticeDialog::show(nullptr, "m", "t");
  QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(navigator->hasModal());
}

TEST_F(Dialogs, NoticeIdentifiers) {
  auto open = NoticeDialog::show(nullptr, "m", "t",
                                 {.semanticIdentifier = QString("account.warning.dialog"),
                                  .messageSemanticIdentifier = QString("account.warning.dialog.message")});
  auto* notice = shown<NoticeDialog>();
  EXPECT_EQ(notice->parentWidget()->objectName(), "account.warning.dialog");
  EXPECT_NE(notice->findChild<QWidget*>("account.warning.dialog.message"), nullptr);
  for (auto* button : buttonsOf(notice)) EXPECT_FALSE(button->data().semanticIdentifier.has_value());

  NoticeDialog direct({.title = "t", .message = "m", .semanticIdentifier = QString("device.delete")});
  EXPECT_NE(direct.findChild<QWidget*>("device.delete.message"), nullptr);
  EXPECT_EQ(buttonsOf(&direct)[0]->data().semanticIdentifier, "device.delete.cancel");
  EXPECT_EQ(buttonsOf(&direct)[1]->data().semanticIdentifier, "device.delete.confirm");
}

TEST_F(Dialogs, DeleteCountdownOnVirtualTime) {
  EXPECT_EQ(deleteCountdownRemaining(0ms), 10);
  EXPECT_EQ(deleteCountdownRemaining(499ms), 10);
  EXPECT_EQ(deleteCountdownRemaining(500ms), 10);
  EXPECT_EQ(deleteCountdownRemaining(501ms), 9);
  EXPECT_EQ(deleteCountdownRemaining(9500ms), 1);
  EXPECT_EQ(deleteCountdownRemaining(9501ms), 0);
  EXPECT_EQ(deleteCountdownRemaining(20000ms), 0);

  int confirms = 0;
  auto outcome = std::make_shared<Outcome>();
  auto run = capture(DeleteAccountDialog::show(nullptr, "info", "title",
                                               {.warningInfo = QString("Warning：gone"),
                                                .onConfirm = [&] { ++confirms; },
                                                .confirmSemanticIdentifier = QString("account.delete.confirm")}),
                     outcome);
  auto* dialog = shown<DeleteAccountDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->confirmLabel(), "confirmDeactivation10s");
  EXPECT_TRUE(buttonsOf(dialog)[1]->isInert());
  buttonsOf(dialog)[1]->activate();
  EXPECT_FALSE(outcome->done);
  loop.advance(500ms);
  EXPECT_EQ(dialog->confirmLabel(), "confirmDeactivation10s");
  loop.advance(1ms);
  EXPECT_EQ(dialog->confirmLabel(), "confirmDeactivation9s");
  loop.advance(8999ms);
  EXPECT_EQ(dialog->remaining(), 1);
  EXPECT_FALSE(dialog->confirmEnabled());
  loop.advance(1ms);
  EXPECT_EQ(dialog->confirmLabel(), "confirmDeactivation");
  EXPECT_TRUE(dialog->confirmEnabled());
  EXPECT_EQ(buttonsOf(dialog)[1]->data().semanticIdentifier, "account.delete.confirm");
  buttonsOf(dialog)[1]->activate();
  loop.drain();
  EXPECT_EQ(outcome->answer, true);
  EXPECT_EQ(confirms, 1);
}

TEST(DeleteWarningText, BoldUpToTheFirstColon) {
  EXPECT_EQ(DeleteAccountDialog::warningHtml("Warning：all gone"),
            "<span style=\"font-weight:500\">Warning：</span>all gone");
  EXPECT_EQ(DeleteAccountDialog::warningHtml("a: b: c"), "<span style=\"font-weight:500\">a:</span> b: c");
  EXPECT_EQ(DeleteAccountDialog::warningHtml("no colon <b>"), "no colon &lt;b&gt;");
}

TEST_F(Dialogs, DeleteErrorTypeConfirmsAtOnce) {
  auto outcome = std::make_shared<Outcome>();
  auto run = capture(DeleteAccountDialog::show(nullptr, "info", "title", {.type = DeleteAccountType::error}), outcome);
  auto* dialog = shown<DeleteAccountDialog>();
  ASSERT_EQ(buttonsOf(dialog).size(), 1u);
  EXPECT_EQ(dialog->confirmLabel(), "know");
  buttonsOf(dialog)[0]->activate();
  loop.drain();
  EXPECT_EQ(outcome->answer, true);
}

TEST_F(Dialogs, CodeDialogEnablesConfirmAtExactlySixAndStaysOpen) {
  tolm::TextController controller;
  int confirms = 0;
  QString completed;
  auto open = ConfirmDialog::show(nullptr, {.type = DialogType::pinput,
                                            .controller = &controller,
                                            .tip = "Enter the code",
                                            .onConfirm = [&] { ++confirms; },
                                            .onComplete = [&](const QString& code) { completed = code; }});
  auto* dialog = shown<ConfirmDialog>();
  ASSERT_NE(dialog, nullptr);
  for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{
           {"12345", false}, {"123456", true}, {"1234567", false}, {"", false}}) {
    controller.setText(text);
    EXPECT_EQ(dialog->confirmEnabled(), enabled) << text.toStdString();
    EXPECT_EQ(static_cast<tolm::MButtonSet*>(dialog->buttons())->items()[1]->isInert(), !enabled) << text.toStdString();
  }
  completed.clear();
  auto* field = dialog->codeInput()->findChild<QLineEdit*>("mcodeinput-field");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "654321");
  EXPECT_EQ(controller.text(), "654321");
  EXPECT_EQ(completed, "654321");
  EXPECT_EQ(controller.text(), "654321");
  buttonsOf(dialog)[1]->activate();
  EXPECT_EQ(confirms, 1);
  EXPECT_TRUE(navigator->hasModal()) << "the caller closes a code dialog";
  buttonsOf(dialog)[0]->activate();
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
  EXPECT_TRUE(controller.text().isEmpty()) << "closing clears the caller's controller";
}

TEST_F(Dialogs, InputDialogRefusesSpacesAndKeepsSixteen) {
  tolm::TextController controller;
  auto open = ConfirmDialog::show(nullptr, {.type = DialogType::input, .hint = "Name", .controller = &controller});
  auto* dialog = shown<ConfirmDialog>();
  ASSERT_NE(dialog->inputField(), nullptr);
  EXPECT_FALSE(dialog->confirmEnabled());
  QTest::keyClicks(dialog->inputField(), "ab c");
  EXPECT_EQ(controller.text(), "abc");
  QTest::keyClicks(dialog->inputField(), "defghijklmnopqrstuvw");
  EXPECT_EQ(controller.text().size(), 16);
  EXPECT_TRUE(dialog->confirmEnabled());
  EXPECT_EQ(dialog->inputField()->size(), QSize(269, 48));
  dialog->dismiss(DismissType::cancel);  // before the caller's controller goes
  loop.drain();
  EXPECT_TRUE(controller.text().isEmpty());
}

TEST_F(Dialogs, MessageDialogConfirmAndBackgroundTapClose) {
  int confirms = 0;
  auto open = ConfirmDialog::show(nullptr, {.type = DialogType::message, .message = "Sure?", .onConfirm = [&] { ++confirms; }});
  auto* dialog = shown<ConfirmDialog>();
  buttonsOf(dialog)[1]->activate();
  loop.drain();
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(navigator->hasModal());

  auto again = ConfirmDialog::show(nullptr, {.type = DialogType::msgOnly, .message = "Just so you know"});
  dialog = shown<ConfirmDialog>();
  EXPECT_EQ(dialog->buttons(), nullptr);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
}

TEST_F(Dialogs, PopRouteOnlyWhenSomethingCanPop) {
  EXPECT_FALSE(popRoute());
  EXPECT_EQ(DialogWidthUtil::resolveStandardDialogWidth(window.get()), 320);
}

TEST_F(Dialogs, BottomSheetSitsOnTheBottomEdgeFullWidth) {
  auto* content = new QLabel("Sheet content");
  content->setMinimumHeight(120);
  auto open = AppBottomSheet::show(content, QMargins(16, 16, 16, 16), nullptr);
  loop.drain();
  auto* frame = testsupport::firstOf<AppBottomSheetFrame>(window.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->topRadius(), 16);
  const QRect inWindow(frame->mapTo(window.get(), QPoint(0, 0)), frame->size());
  EXPECT_EQ(inWindow.bottom(), window->rect().bottom());
  EXPECT_EQ(inWindow.width(), window->width());
  QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(navigator->hasModal());
}

TEST_F(Dialogs, PopupMenuTogglesAndClosesOnOutsideTap) {
  auto* anchor = new QLabel("More");
  auto* overlay = new MPopupMenuOverlay(anchor, [](QWidget*, const MPopupMenuOverlay::Close& close) {
    auto* menu = new QLabel("menu");
    menu->resize(120, 60);
    (void)close;
    return menu;
  }, host->currentWidget());
  overlay->setGeometry(400, 100, 60, 24);
  overlay->show();
  QTest::mouseClick(overlay, Qt::LeftButton);
  ASSERT_TRUE(overlay->isOpen());
  const QPoint anchorBottomRight = overlay->mapTo(window.get(), QPoint(overlay->width(), overlay->height()));
  EXPECT_EQ(overlay->menu()->geometry().topRight(), anchorBottomRight - QPoint(1, 0));
  QTest::mouseClick(overlay, Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
  QTest::mouseClick(overlay, Qt::LeftButton);
  EXPECT_TRUE(overlay->isOpen());
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, 500));
  EXPECT_FALSE(overlay->isOpen());
}

TEST_F(Dialogs, TestCodeDialogShowsTheCodeAndClosesOnItsButton) {
  auto open = TestCodeDialog::show("482913");
  auto* host = window->findChild<QWidget*>("login.code.returned.dialog");
  ASSERT_NE(host, nullptr);
  auto* value = host->findChild<QLabel*>("login.code.returned.value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), "验证码: 482913");
  EXPECT_EQ(value->accessibleName(), "482913");
  auto buttons = buttonsOf(host);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->data().semanticIdentifier, "login.code.returned.confirm");
  buttons[0]->activate();
  EXPECT_FALSE(navigator->hasModal());
}

TEST(CustomGesture, TapRunsTheCallbackWithHandCursor) {
  int taps = 0;
  CustomGestureDetector area(new QLabel("manager"), [&] { ++taps; });
  area.resize(100, 30);
  EXPECT_EQ(area.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(&area, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace appui
