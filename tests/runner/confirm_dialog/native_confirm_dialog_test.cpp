// The confirm dialog offscreen: keys and mouse as a table, the reply answered
// exactly once whatever ends the dialog, one dialog at a time, hover, and a message
// too tall for the screen scrolling inside the card.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

#include "runner/confirm_dialog/native_confirm_dialog.h"

namespace {

using runner::NativeConfirmDialog;

// Keeps the replies in a list rather than a single flag, so a second reply shows up as a second
// element. An Answers must outlive its dialog, because a dialog destroyed while still open replies
// false through the captured pointer.
struct Answers {
  std::vector<bool> values;
  NativeConfirmDialog::Reply reply() {
    return [this](bool confirmed) { values.push_back(confirmed); };
  }
};

// Any earlier dialog must be gone before this is called: show() would refuse, and current() would
// hand back the older dialog, whose reply goes to other Answers.
NativeConfirmDialog* open(Answers& answers, const QString& message = "Switch the network?") {
  EXPECT_TRUE(NativeConfirmDialog::show(message, "Switch", "Stay", answers.reply()));
  return NativeConfirmDialog::current();
}

// processEvents() called outside a running event loop leaves deferred deletions in the queue.
// Sending them explicitly lets a dialog that closes itself really disappear, so a QPointer to it
// turns null.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

using Step = std::function<void(NativeConfirmDialog*)>;
Step key(Qt::Key k) {
  return [k](NativeConfirmDialog* d) { QTest::keyClick(d, k); };
}
// The point is worked out from the layout when the step runs, since the table is built before any
// dialog exists. Press and release fall on the same point.
Step release(std::function<QPoint(const runner::ConfirmLayout&)> at) {
  return [at](NativeConfirmDialog* d) {
    const QPoint p = at(d->layout());
    QTest::mousePress(d, Qt::LeftButton, {}, p);
    QTest::mouseRelease(d, Qt::LeftButton, {}, p);
  };
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::optional<bool> answer;  // none: the dialog stays open
};

TEST(NativeConfirmDialog, KeysAndMouse) {
  const Case cases[] = {
      {"Enter on confirm", {key(Qt::Key_Return)}, true},
      {"keypad Enter", {key(Qt::Key_Enter)}, true},
      {"Space on confirm", {key(Qt::Key_Space)}, true},
      {"Tab then Enter", {key(Qt::Key_Tab), key(Qt::Key_Return)}, false},
      {"Tab twice returns to confirm", {key(Qt::Key_Tab), key(Qt::Key_Tab), key(Qt::Key_Return)}, true},
      {"Right then Space", {key(Qt::Key_Right), key(Qt::Key_Space)}, false},
      {"Left twice then Enter", {key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Return)}, true},
      {"Escape", {key(Qt::Key_Escape)}, false},
      {"Tab then Escape", {key(Qt::Key_Tab), key(Qt::Key_Escape)}, false},
      {"other keys do nothing", {key(Qt::Key_A), key(Qt::Key_Up), key(Qt::Key_Down)}, std::nullopt},
      {"click confirm", {release([](const auto& l) { return l.confirm.center(); })}, true},
      {"click cancel", {release([](const auto& l) { return l.cancel.center(); })}, false},
      {"click close box", {release([](const auto& l) { return l.close.center(); })}, false},
      {"release on the title bar", {release([](const auto& l) { return QPoint(l.title.center()); })}, std::nullopt},
      {"release on the message", {release([](const auto& l) { return l.message.topLeft(); })}, std::nullopt},
      {"release in the shadow", {release([](const auto&) { return QPoint(2, 2); })}, std::nullopt},
      {"close request", {[](NativeConfirmDialog* d) { d->close(); }}, false},
      {"destroyed", {[](NativeConfirmDialog* d) { delete d; }}, false},
      // Once answered, nothing answers again.
      {"Enter then Escape", {key(Qt::Key_Return), key(Qt::Key_Escape)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    // The QPointer turns null when the dialog is destroyed, which lets the loop tell an answered
    // dialog from one that is still open without touching freed memory.
    QPointer<NativeConfirmDialog> dialog = open(answers);
    ASSERT_TRUE(dialog);
    for (const Step& step : c.steps) {
      // An earlier step may already have ended the dialog, and QTest needs a live widget, so the
      // remaining steps are then passed over. Settling after each step lets a pending deletion
      // happen before the next one.
      if (dialog) step(dialog);
      settle();
    }
    if (c.answer) {
      // Comparing the whole list checks the count as well as the choice: {true} passes, while
      // {true, false} or an empty list fails.
      EXPECT_EQ(answers.values, std::vector<bool>{*c.answer});
      EXPECT_FALSE(dialog);
      EXPECT_EQ(NativeConfirmDialog::current(), nullptr);
    } else {
      EXPECT_TRUE(answers.values.empty());
      ASSERT_TRUE(dialog);
      // An open dialog still owes its reply, and destroying it pays with false. The deletion also
      // clears the way for the next row, as only one dialog can exist at a time.
      delete dialog.data();
      EXPECT_EQ(answers.values, std::vector<bool>{false});
    }
  }
}

TEST(NativeConfirmDialog, OneAtATime) {
  Answers first;
  NativeConfirmDialog* dialog = open(first);
  Answers second;
  // A refused show() returns false and leaves the reply uncalled, so the caller still holds the
  // duty to answer.
  EXPECT_FALSE(NativeConfirmDialog::show("Again?", "", "", second.reply()));
  EXPECT_EQ(NativeConfirmDialog::current(), dialog);
  EXPECT_TRUE(second.values.empty());  // the caller answers it

  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  EXPECT_EQ(first.values, std::vector<bool>{false});
  Answers third;
  // Empty button texts fall back to OK and Cancel, while the empty message is accepted as it is.
  // That this opens at all shows that the first dialog has released its place.
  ASSERT_TRUE(NativeConfirmDialog::show("", "", "", third.reply()));
  EXPECT_EQ(NativeConfirmDialog::current()->confirmText(), "OK");
  EXPECT_EQ(NativeConfirmDialog::current()->cancelText(), "Cancel");
  delete NativeConfirmDialog::current();
  EXPECT_EQ(third.values, std::vector<bool>{false});
}

TEST(NativeConfirmDialog, HoverFollowsTheMouseAndFocusToggles) {
  Answers answers;
  NativeConfirmDialog* dialog = open(answers);
  const runner::ConfirmLayout l = dialog->layout();
  struct Move {
    QPoint at;
    int region;
  };
  // Regions are 1 for confirm, 2 for cancel, 3 for the close box and 0 for anywhere else.
  // QRect::bottomRight() is the last pixel inside the rectangle, so both corners of the confirm
  // button must still count as 1.
  for (const Move& m : {Move{l.confirm.center(), 1}, Move{l.cancel.center(), 2}, Move{l.close.center(), 3},
                        Move{l.message.center(), 0}, Move{l.confirm.topLeft(), 1}, Move{l.confirm.bottomRight(), 1}}) {
    QTest::mouseMove(dialog, m.at);
    settle();
    EXPECT_EQ(dialog->hovered(), m.region) << m.at.x() << "," << m.at.y();
  }
  // sendEvent() delivers the event before it returns, so no settle() is needed ahead of the check.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(dialog, &leave);
  EXPECT_EQ(dialog->hovered(), 0);
  // Focus uses the same numbers as hover, 1 for confirm and 2 for cancel, but is kept apart from
  // it: moving over other regions and leaving the dialog has not moved it.
  EXPECT_EQ(dialog->focusedButton(), 1);
  QTest::keyClick(dialog, Qt::Key_Tab);
  EXPECT_EQ(dialog->focusedButton(), 2);
  delete dialog;
}

TEST(NativeConfirmDialog, SitsCentredOnTheScreenAndScrollsAMessageTooTallForIt) {
  Answers answers;
  // The 20000 letters hold no space, so the message can only fit the width if it is broken inside
  // the word. That makes it far taller than a screen.
  NativeConfirmDialog* dialog = open(answers, QString(20000, QLatin1Char('w')) + " end");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(dialog->height(), area.height());
  // The screen area may not start at 0 because of panels, hence the left and top offsets. With an
  // area 1920 wide starting at 0, a dialog 574 wide sits at (1920 - 574) / 2 = 673.
  EXPECT_EQ(dialog->x(), area.left() + (area.width() - dialog->width()) / 2);
  EXPECT_EQ(dialog->y(), area.top() + (area.height() - dialog->height()) / 2);
  // The long message gives a width of 574 and the short one further down 434; the same 14 is added
  // to 560 and to 420.
  EXPECT_EQ(dialog->width(), 560 + 14);
  ASSERT_NE(dialog->messageScrollBar(), nullptr);
  EXPECT_GT(dialog->messageScrollBar()->maximum(), 0);
  // The bar stays in the card's margin, beside the text.
  EXPECT_TRUE(dialog->layout().card.contains(dialog->messageScrollBar()->geometry()));
  EXPECT_FALSE(dialog->layout().message.intersects(dialog->messageScrollBar()->geometry()));
  delete dialog;

  NativeConfirmDialog* small = open(answers, "Short");
  // A message that fits has no scroll bar object at all, so callers must check the pointer before
  // using it.
  EXPECT_EQ(small->messageScrollBar(), nullptr);
  EXPECT_EQ(small->width(), 420 + 14);
  delete small;
}

}  // namespace
