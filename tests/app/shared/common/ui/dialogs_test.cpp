/*
 * Runs the dialogs, the bottom sheet and the popup menu inside a test window and checks what they
 * return, which callbacks they run and where the focus goes. A test opens a dialog with its static
 * show(), keeps the returned task, finds the widget with shown() and acts on it through buttons,
 * mouse or keys. capture() awaits a task and records its result in an Outcome. Time and queued
 * work belong to loop, so a test calls drain() or advance() before it looks at the effects of
 * closing, and navigator tells whether a modal is still open.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/kit/modal_barrier.h"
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
  // Finds the open dialog of type D. Hosts that have closed can still be in the widget tree, so
  // they are skipped; otherwise a test that opens a second dialog could get the first one back.
  // Gives null when no open host contains a D.
  template <typename D>
  D* shown() const {
    for (auto* host : testsupport::allOf<MModalDialog>(window.get())) {
      if (!host->isClosed()) {
        if (auto* d = testsupport::firstOf<D>(host)) return d;
      }
    }
    return nullptr;
  }
  // The buttons of the visible row, in their order: with two buttons, [0] is cancel and [1] is
  // confirm. Without a visible row the vector is empty, so check the size before indexing. Ask
  // again after anything that may rebuild the row, because the old pointers then belong to the
  // hidden one.
  static std::vector<tolm::MButtonSetItem*> buttonsOf(QWidget* dialog) {
    // A rebuilt row replaces the old one, which stays hidden until deleted.
    for (auto* set : testsupport::allOf<tolm::MButtonSet>(dialog)) {
      if (!set->isHidden()) return set->items();
    }
    return {};
  }
  // Found by object name, and null while no modal is open, so call it only after a dialog has been
  // shown.
  QWidget* barrier() const { return window->findChild<QWidget*>("kit.modal.barrier"); }
  // Keeps a dialog's result once its route closes.
  struct Outcome {
    // Needed beside answer, because nullopt there can mean that the dialog is still open or that
    // it closed without an answer.
    bool done = false;
    std::optional<bool> answer;
  };
  // Both parameters are taken by value, so the coroutine keeps the task and the outcome alive
  // while it waits, whatever happens to the caller's copies.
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
  // The first notice has to be gone before the second one opens, since shown() returns the first
  // open match.
  popRoute();
  loop.drain();
  auto warning = NoticeDialog::show(nullptr, "m", "t");
  notice = shown<NoticeDialog>();
  // Without a type the notice is a warning, which has to offer a way back.
  ASSERT_EQ(buttonsOf(notice).size(), 2u);
  EXPECT_EQ(buttonsOf(notice)[0]->data().text, "cancel");
  EXPECT_EQ(buttonsOf(notice)[1]->data().text, "confirm");
  EXPECT_EQ(notice->card()->width(), 320);
}

TEST_F(Dialogs, NoticeResultsAndCallbacks) {
  // Four ways out of the same notice. The buttons answer true or false; the barrier and Escape
  // give no answer at all, yet count as a cancel for the callback.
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
    // The callbacks hold references to these counters, so they are declared before the task that
    // keeps the dialog going and are destroyed after it.
    int confirms = 0, cancels = 0;
    auto outcome = std::make_shared<Outcome>();
    auto run = capture(NoticeDialog::show(nullptr, "m", "t",
                                          {.onConfirm = [&] { ++confirms; },
                                           .onCancel = [&] { ++cancels; },
                                           .barrierDismissible = true}),
                       outcome);
    auto* notice = shown<NoticeDialog>();
    ASSERT_NE(notice, nullptr) << c.name;
    // The point (2, 2) used by the barrier case is in the corner, well away from the card.
    c.act(notice, barrier());
    loop.drain();
    EXPECT_TRUE(outcome->done) << c.name;
    EXPECT_EQ(outcome->answer, c.answer) << c.name;
    // Exactly one of the two callbacks runs, and once: closing after a button press must not add a
    // cancel.
    EXPECT_EQ(confirms, c.confirms) << c.name;
    EXPECT_EQ(cancels, c.cancels) << c.name;
    EXPECT_FALSE(navigator->hasModal()) << c.name;
  }
}

TEST_F(Dialogs, BarrierNotDismissibleKeepsTheDialog) {
  auto open = NoticeDialog::show(nullptr, "m", "t");
  // barrierDismissible was not given, and by default a tap beside the card does nothing.
  QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(navigator->hasModal());
}

TEST_F(Dialogs, NoticeIdentifiers) {
  auto open = NoticeDialog::show(nullptr, "m", "t",
                                 {.semanticIdentifier = QString("account.warning.dialog"),
                                  .messageSemanticIdentifier = QString("account.warning.dialog.message")});
  auto* notice = shown<NoticeDialog>();
  // With show() the identifier becomes the object name of the host around the dialog, and the
  // message takes its own. The buttons get none, as none was given for them.
  EXPECT_EQ(notice->parentWidget()->objectName(), "account.warning.dialog");
  EXPECT_NE(notice->findChild<QWidget*>("account.warning.dialog.message"), nullptr);
  for (auto* button : buttonsOf(notice)) EXPECT_FALSE(button->data().semanticIdentifier.has_value());

  // Built directly, without a host, the dialog derives the other names from its own:
  // "device.delete" gives "device.delete.message", "device.delete.cancel" and
  // "device.delete.confirm".
  NoticeDialog direct({.title = "t", .message = "m", .semanticIdentifier = QString("device.delete")});
  EXPECT_NE(direct.findChild<QWidget*>("device.delete.message"), nullptr);
  EXPECT_EQ(buttonsOf(&direct)[0]->data().semanticIdentifier, "device.delete.cancel");
  EXPECT_EQ(buttonsOf(&direct)[1]->data().semanticIdentifier, "device.delete.confirm");
}

TEST_F(Dialogs, DeleteCountdownOnVirtualTime) {
  // The expected values are the seconds left, rounded to the nearest with halves going up, and not
  // below zero. After 500 ms 9.5 s are left, shown as 10; after 501 ms 9.499 s, shown as 9. In the
  // same way 9500 ms gives 1 and 9501 ms gives 0, so confirming becomes possible half a second
  // before the full ten.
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
  // An inert button ignores activation, so the dialog stays open and no answer arrives.
  buttonsOf(dialog)[1]->activate();
  EXPECT_FALSE(outcome->done);
  // The steps add up to the edges checked above: 500 ms, 501 ms, 9500 ms and 9501 ms after
  // opening. Each label changes on the single millisecond after its edge.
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
  // The button is fetched again, since the row may have been rebuilt when confirm was enabled.
  buttonsOf(dialog)[1]->activate();
  loop.drain();
  EXPECT_EQ(outcome->answer, true);
  EXPECT_EQ(confirms, 1);
}

TEST(DeleteWarningText, BoldUpToTheFirstColon) {
  // The full-width colon and the ASCII one both end the lead-in, and the colon itself is inside
  // the bold part. Only the first counts: "a: b: c" is split after "a:".
  EXPECT_EQ(DeleteAccountDialog::warningHtml("Warning：all gone", 500),
            "<span style=\"font-weight:500\">Warning：</span>all gone");
  EXPECT_EQ(DeleteAccountDialog::warningHtml("a: b: c", 500), "<span style=\"font-weight:500\">a:</span> b: c");
  // Without a colon there is no bold part. The text is escaped, so markup in it is shown as
  // characters and not interpreted.
  EXPECT_EQ(DeleteAccountDialog::warningHtml("no colon <b>"), "no colon &lt;b&gt;");
  // The lead-in is drawn heavier than the rest, also with a font that has no medium
  // face (a request for 500 would then get the regular one): more ink than the same
  // words at the regular weight.
  const auto ink = [](const QString& html) {
    QLabel label;
    label.setTextFormat(Qt::RichText);
    QFont font;
    font.setPixelSize(14);
    label.setFont(font);
    label.setText(html);
    label.resize(label.sizeHint());
    const QImage image = label.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    }
    return dark;
  };
  // At least a tenth more ink is asked for, so that a difference of a few pixels does not pass as
  // bold.
  EXPECT_GT(ink(DeleteAccountDialog::warningHtml("Warning：")), ink("Warning：") * 11 / 10);
  EXPECT_TRUE(DeleteAccountDialog::warningHtml("Warning：x").startsWith(
      QString("<span style=\"font-weight:%1\">").arg(DeleteAccountDialog::leadInWeight())));
}

TEST_F(Dialogs, DeleteErrorTypeConfirmsAtOnce) {
  auto outcome = std::make_shared<Outcome>();
  auto run = capture(DeleteAccountDialog::show(nullptr, "info", "title", {.type = DeleteAccountType::error}), outcome);
  auto* dialog = shown<DeleteAccountDialog>();
  ASSERT_EQ(buttonsOf(dialog).size(), 1u);
  EXPECT_EQ(dialog->confirmLabel(), "know");
  // This type has a single button, so index 0 is the confirm button here. It works without any
  // advance of the clock, as there is no countdown.
  buttonsOf(dialog)[0]->activate();
  loop.drain();
  EXPECT_EQ(outcome->answer, true);
}

TEST_F(Dialogs, CodeDialogEnablesConfirmAtExactlySixAndStaysOpen) {
  // The controller belongs to the caller and is used by the dialog while it is open, so it is
  // declared first and outlives the dialog.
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
  // Exactly six characters enable confirm: five are too few and seven too many. The empty text
  // comes last, which also leaves the cells clear for the typing below.
  for (const auto& [text, enabled] : std::vector<std::pair<QString, bool>>{
           {"12345", false}, {"123456", true}, {"1234567", false}, {"", false}}) {
    controller.setText(text);
    EXPECT_EQ(dialog->confirmEnabled(), enabled) << text.toStdString();
    // The row is looked up anew in each step, so the check sees the current button even when a
    // change of state rebuilds the row.
    EXPECT_EQ(static_cast<tolm::MButtonSet*>(dialog->buttons())->items()[1]->isInert(), !enabled) << text.toStdString();
  }
  // The six-character text set above may have reported a completion already; clearing this makes
  // sure that the value below comes from typing.
  completed.clear();
  auto* field = dialog->codeInput()->findChild<QLineEdit*>("mcodeinput-field");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "654321");
  EXPECT_EQ(controller.text(), "654321");
  EXPECT_EQ(completed, "654321");
  EXPECT_EQ(controller.text(), "654321");
  // Confirm only runs the callback, so the caller can check the code and let the user try again in
  // the same dialog.
  buttonsOf(dialog)[1]->activate();
  EXPECT_EQ(confirms, 1);
  EXPECT_TRUE(navigator->hasModal()) << "the caller closes a code dialog";
  // Cancel does close the dialog.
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
  // An empty name cannot be confirmed.
  EXPECT_FALSE(dialog->confirmEnabled());
  // The space is dropped and the letters around it are kept: "ab c" becomes "abc".
  QTest::keyClicks(dialog->inputField(), "ab c");
  EXPECT_EQ(controller.text(), "abc");
  // Twenty more letters after the three already there would make 23, so the field stops at 16 and
  // ignores the rest.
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
  // Unlike the code dialog, a message dialog closes itself on confirm.
  buttonsOf(dialog)[1]->activate();
  loop.drain();
  EXPECT_EQ(confirms, 1);
  EXPECT_FALSE(navigator->hasModal());

  auto again = ConfirmDialog::show(nullptr, {.type = DialogType::msgOnly, .message = "Just so you know"});
  loop.drain();
  dialog = shown<ConfirmDialog>();
  // This type has no button row at all, so a tap on the background is the way out tried below.
  EXPECT_EQ(dialog->buttons(), nullptr);
  // A short message: the card is as tall as its text, no empty band under it.
  auto* message = dialog->findChild<QLabel*>("common.confirm.dialog.message");
  ASSERT_NE(message, nullptr);
  // The label's height for its real width plus 24 pixels above and 24 below. Any stretch added to
  // the card would break this equality.
  EXPECT_EQ(dialog->card()->height(), message->heightForWidth(message->width()) + 2 * 24);
  EXPECT_LT(dialog->card()->height(), 100);
  // A corner of the dialog, outside the card.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
}

TEST_F(Dialogs, PopRouteOnlyWhenSomethingCanPop) {
  // With only the page open there is nothing to pop, and the call has to report that and leave the
  // page alone.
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
  // The frame's position is relative to its parent, so it is mapped to window coordinates before
  // it is compared with the window's edges.
  const QRect inWindow(frame->mapTo(window.get(), QPoint(0, 0)), frame->size());
  EXPECT_EQ(inWindow.bottom(), window->rect().bottom());
  EXPECT_EQ(inWindow.width(), window->width());
  // The sheet closes on a tap above it, although show() was given no option for that.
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
  // Fixed numbers for the position check: the anchor covers x 400 to 459 and y 100 to 123.
  overlay->setGeometry(400, 100, 60, 24);
  overlay->show();
  QTest::mouseClick(overlay, Qt::LeftButton);
  ASSERT_TRUE(overlay->isOpen());
  const QPoint anchorBottomRight = overlay->mapTo(window.get(), QPoint(overlay->width(), overlay->height()));
  // The menu hangs below the anchor with the right edges aligned. The mapped corner is (460, 124),
  // but QRect::topRight() names the last pixel inside, one less in x, hence (459, 124). With a
  // width of 120 the menu starts at x 340.
  EXPECT_EQ(overlay->menu()->geometry().topRight(), anchorBottomRight - QPoint(1, 0));
  // A click on the anchor while the menu is open must only close it. If it counted as an outside
  // tap and then as a click, the menu would open again at once.
  QTest::mouseClick(overlay, Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
  QTest::mouseClick(overlay, Qt::LeftButton);
  EXPECT_TRUE(overlay->isOpen());
  // A point far from both the anchor and the menu.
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
  // The visible text has a label in front of the code; the accessible name is the code alone, so
  // it can be read without cutting the text apart.
  EXPECT_EQ(value->accessibleName(), "482913");
  auto buttons = buttonsOf(host);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->data().semanticIdentifier, "login.code.returned.confirm");
  // One text button: a brand-coloured label on no fill, at the end of the row.
  EXPECT_EQ(buttons[0]->look().background.alpha(), 0);
  EXPECT_EQ(buttons[0]->look().label, QColor(0x16, 0x77, 0xFF));
  // The left edge of the button lies past the middle of its row, which puts the whole button in
  // the right half.
  EXPECT_GT(buttons[0]->geometry().left(), buttons[0]->parentWidget()->width() / 2);
  buttons[0]->activate();
  EXPECT_FALSE(navigator->hasModal());
}

// Keys as a user sends them: to the window, which hands them to its focus widget.
class DialogKeyboard : public Dialogs {
 protected:
  // Puts two line edits on the page. pageField has the focus when a dialog opens, and the second
  // gives Tab somewhere to go on the page if a dialog failed to hold it. The window has to be
  // active, because QApplication::focusWidget() is null otherwise and the focus checks would have
  // nothing to compare.
  void SetUp() override {
    Dialogs::SetUp();
    auto* column = new QVBoxLayout(host->currentWidget());
    pageField = new QLineEdit;
    pageField->setObjectName("page.field");
    column->addWidget(pageField);
    column->addWidget(new QLineEdit);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    pageField->setFocus(Qt::MouseFocusReason);
    loop.drain();
  }
  // Sent to the window and not to a chosen widget, so the key lands wherever the focus really is.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    loop.drain();
  }
  void type(const QString& text) {
    // Each character is sent as one Latin-1 key, so pass only text within that range.
    for (QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
    loop.drain();
  }
  static QWidget* focused() { return QApplication::focusWidget(); }
  kit::ModalBarrier* modalBarrier() const { return testsupport::firstOf<kit::ModalBarrier>(window.get()); }
  QLineEdit* pageField = nullptr;
};

// Every standard dialog: the first control takes the focus, Tab and Shift+Tab stay
// inside and wrap, Escape closes from wherever the focus went, and the focus goes
// back to the page field that had it.
TEST_F(DialogKeyboard, FocusStaysInsideTheDialogAndComesBack) {
  tolm::TextController text;
  // Keeps the dialog's task while it is open.
  const auto held = [](auto task) { return std::shared_ptr<void>(std::make_shared<decltype(task)>(std::move(task))); };
  // The notice and confirm dialogs return tasks of different types. held() hides the type behind a
  // shared_ptr<void>, so all cases fit one function signature while the task is still destroyed
  // correctly. The number is the count of Tab stops expected in the dialog.
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> open;
    int controls;
  } cases[] = {
      {"notice", [&] { return held(NoticeDialog::show(nullptr, "m", "t")); }, 2},
      // An empty text: confirm is disabled and no Tab stop.
      {"input", [&] { return held(ConfirmDialog::show(nullptr, {.type = DialogType::input, .controller = &text})); }, 2},
      {"code", [&] { return held(ConfirmDialog::show(nullptr, {.type = DialogType::pinput, .controller = &text})); }, 2},
      {"message only", [&] { return held(ConfirmDialog::show(nullptr, {.type = DialogType::msgOnly, .message = "m"})); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round relies on the one before having given the focus back.
    ASSERT_EQ(focused(), pageField);
    auto open = c.open();
    loop.drain();
    kit::ModalBarrier* layer = modalBarrier();
    ASSERT_NE(layer, nullptr);
    const std::vector<QWidget*> controls = layer->focusableControls();
    EXPECT_EQ(static_cast<int>(controls.size()), c.controls);
    ASSERT_NE(focused(), nullptr);
    // Holds for the message-only dialog too: it has no controls, but the focus must still leave
    // the page.
    EXPECT_TRUE(layer->isAncestorOf(focused())) << "focus starts inside the dialog";
    if (!controls.empty()) EXPECT_EQ(focused(), controls.front());
    // Round the dialog and back, both ways: never onto the page behind.
    for (int i = 0; i < c.controls + 1; ++i) {
      press(Qt::Key_Tab);
      EXPECT_TRUE(layer->isAncestorOf(focused()));
    }
    // One more Tab than there are controls proves the wrap. With two controls, three steps go from
    // 0 to 1, 0 and 1, so the focus ends on the second.
    if (!controls.empty()) EXPECT_EQ(focused(), controls.size() > 1 ? controls[1] : controls[0]);
    for (int i = 0; i < c.controls + 1; ++i) {
      press(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_TRUE(layer->isAncestorOf(focused()));
    }
    // The same number of steps backwards, from 1 to 0, 1 and 0, ends on the first control again.
    if (!controls.empty()) EXPECT_EQ(focused(), controls.front());
    // Focus pushed to the page behind is taken back.
    pageField->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(layer->isAncestorOf(focused()));
    // Checks the same thing with real input: a key pressed now must not change the page field.
    type("x");
    EXPECT_TRUE(pageField->text().isEmpty()) << "typing reached the page";
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator->hasModal());
    EXPECT_EQ(focused(), pageField) << "the focus goes back where it was";
  }
}

TEST_F(DialogKeyboard, CodeDialogTakesTypingAndPasteAtOnceAndFitsItsCells) {
  // The first width is narrow and the second is that of a wide window; the cells must fit in both.
  for (const int width : {360, 1024}) {
    SCOPED_TRACE(width);
    window->resize(width, 600);
    loop.drain();
    // Two digits are there already, which tells the first empty cell apart from the first cell:
    // the cursor has to be at 2.
    tolm::TextController code("12");
    QString completed;
    auto open = ConfirmDialog::show(nullptr, {.type = DialogType::pinput,
                                              .controller = &code,
                                              .tip = "Enter the code sent to 138****8000",
                                              .onComplete = [&](const QString& c) { completed = c; }});
    loop.drain();
    auto* dialog = shown<ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->codeInput()->findChild<QLineEdit*>("mcodeinput-field");
    EXPECT_EQ(focused(), field) << "the cells take the focus on open";
    EXPECT_EQ(field->cursorPosition(), 2) << "at the first empty cell";
    type("34");
    EXPECT_EQ(code.text(), "1234");
    // The paste contains a dash and a space. Only the digits count, and they replace the four
    // already typed, so "1234" becomes "654321" and the code is complete.
    QGuiApplication::clipboard()->setText("65-43 21");
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(code.text(), "654321");
    EXPECT_EQ(completed, "654321");
    // A one-line tip and the cells fit: the body shows whole, with no scroll bar.
    auto* card = testsupport::firstOf<tolm::MModal>(dialog);
    QScrollArea* body = card->bodyScrollArea();
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    // The height the content needs at the current width must not exceed the height visible, so the
    // check still means something if the scroll bar is merely hidden.
    EXPECT_GE(body->viewport()->height(), body->widget()->heightForWidth(body->viewport()->width()));
    // The cells are mapped into the viewport, because only what lies inside its rectangle can be
    // seen.
    const QRect cells(dialog->codeInput()->mapTo(body->viewport(), QPoint(0, 0)), dialog->codeInput()->size());
    EXPECT_TRUE(body->viewport()->rect().contains(cells)) << "the cells are not cut";
    press(Qt::Key_Escape);
    EXPECT_FALSE(navigator->hasModal());
  }
}

// Escape is the cancel button: the typed text goes the same way.
TEST_F(DialogKeyboard, EscapeDoesWhatCancelDoes) {
  for (const DialogType type : {DialogType::input, DialogType::pinput}) {
    for (const bool escape : {false, true}) {
      SCOPED_TRACE(std::string(type == DialogType::input ? "input" : "code") + (escape ? " escape" : " cancel"));
      tolm::TextController text;
      auto outcome = std::make_shared<Outcome>();
      // ConfirmDialog gives a QVariant task while capture() expects an optional bool, so a small
      // coroutine converts the result with dialogAnswer(). The lambda captures nothing and takes
      // the route by value, so it is no problem that the lambda object itself is gone while the
      // coroutine waits.
      auto run = capture(
          [](kit::Task<QVariant> route) -> kit::Task<std::optional<bool>> { co_return dialogAnswer(co_await route); }(
              ConfirmDialog::show(nullptr, {.type = type, .controller = &text})),
          outcome);
      loop.drain();
      auto* dialog = shown<ConfirmDialog>();
      ASSERT_NE(dialog, nullptr);
      // The loop variable hides the method of the same name, hence the explicit this.
      this->type("123");
      ASSERT_EQ(text.text(), "123");
      if (escape) {
        press(Qt::Key_Escape);
      } else {
        buttonsOf(dialog)[0]->activate();
        loop.drain();
      }
      EXPECT_TRUE(outcome->done);
      // Cancel gives no answer in this dialog, whereas the cancel button of a notice answers
      // false. done is checked as well, because an open dialog would show the same nullopt.
      EXPECT_EQ(outcome->answer, std::nullopt);
      EXPECT_TRUE(text.text().isEmpty()) << "the typed text is cleared";
      EXPECT_FALSE(navigator->hasModal());
    }
  }
}

// By keyboard: Tab reaches the anchor, Enter opens the menu with the keyboard in
// it, Escape closes it and the focus is back on the anchor.
TEST_F(DialogKeyboard, PopupMenuOverlayByKeyboard) {
  QString chosen;
  auto* overlay = new MPopupMenuOverlay(new QLabel("More"), [&](QWidget*, const MPopupMenuOverlay::Close& close) {
    tolm::MPopupMenuProps props;
    props.items = {{.label = "Rename", .value = "rename"}, {.label = "Delete", .value = "delete"}};
    // The callback runs long after the builder has returned, so it copies close, which is only a
    // reference parameter there. chosen lives in the test and can be held by reference.
    props.onItemSelected = [&chosen, close](const tolm::MPopupMenuOption& option) {
      chosen = QString::fromStdString(option.value);
      close();
    };
    return new tolm::MPopupMenu(props);
  });
  // Added after the two line edits, so it takes two Tabs from the page field to reach it.
  host->currentWidget()->layout()->addWidget(overlay);
  loop.drain();
  pageField->setFocus();
  press(Qt::Key_Tab);
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), overlay);
  press(Qt::Key_Return);
  ASSERT_TRUE(overlay->isOpen());
  auto* menu = dynamic_cast<tolm::MPopupMenu*>(overlay->menu());
  ASSERT_NE(menu, nullptr);
  // The menu takes the focus on opening, on its first item.
  EXPECT_EQ(focused(), menu->items()[0]);
  press(Qt::Key_Escape);
  EXPECT_FALSE(overlay->isOpen());
  EXPECT_EQ(focused(), overlay);
  // Space opens the menu as Enter did. Down then moves from the first item to the second, and
  // Enter picks it, which gives "delete".
  press(Qt::Key_Space);
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(chosen, "delete");
  EXPECT_FALSE(overlay->isOpen());
  // Choosing an item returns the focus to the anchor just as Escape does.
  EXPECT_EQ(focused(), overlay);
}

// A dialog that must be answered: Escape leaves it open, its own close still works.
TEST_F(Dialogs, CanPopDecidesWhetherEscapeClosesAModal) {
  for (const bool canPop : {true, false}) {
    SCOPED_TRACE(canPop);
    auto open = showMModal([](QWidget*) { return new QLabel("body"); }, nullptr, {.canPop = canPop});
    auto* host = testsupport::firstOf<MModalDialog>(window.get());
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->canPop(), canPop);
    // The key goes to the host itself, so the result does not depend on where the focus is.
    QTest::keyClick(host, Qt::Key_Escape);
    loop.drain();
    EXPECT_EQ(navigator->hasModal(), !canPop);
    if (!canPop) {
      // The call starts from the content and finds the dialog around it. Because canPop does not
      // stop it, a dialog that ignores Escape can still be closed by its own buttons.
      EXPECT_TRUE(closeEnclosingDialog(host->child(), true));
      loop.drain();
      EXPECT_FALSE(navigator->hasModal());
    }
    loop.drain();
  }
}

TEST(CustomGesture, TapRunsTheCallbackWithHandCursor) {
  int taps = 0;
  CustomGestureDetector area(new QLabel("manager"), [&] { ++taps; });
  area.resize(100, 30);
  EXPECT_EQ(area.cursor().shape(), Qt::PointingHandCursor);
  // QTest sends the click straight to the widget, so this test needs neither the window fixture
  // nor a visible widget.
  QTest::mouseClick(&area, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace appui
