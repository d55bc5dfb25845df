/*
 * Drives a code input by keys, mouse, touch, clipboard and controller, and compares what its cells
 * show with the text it holds and the callbacks it fires. The cells are painted from the text of
 * one hidden field, so the tests send input to field() and read the result through shownText(),
 * cellLooks() and activeIndex(). Harness shows the input in an active window and records both
 * callbacks in one list, which lets a test check their order as well. The deletion tests destroy
 * the input from within a callback or controller listener, while the call that led there is still
 * running.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "app/component_kit/components/minput/elided_text.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

const char* kBrandBorder = "#1677FFFF";
const char* kDanger = "#F5222DFF";

// Both callbacks capture this, so a Harness must not be moved or copied once built, and handlers
// already in props are replaced. input is declared after events and so is destroyed first: the
// list is still alive while the widget goes away.
struct Harness {
  explicit Harness(MCodeInputProps props) {
    props.onChanged = [this](const QString& t) { events.push_back("changed:" + t); };
    props.onCompleted = [this](const QString& t) { events.push_back("completed:" + t); };
    input = std::make_unique<MCodeInput>(std::move(props));
    input->show();
    input->activateWindow();
    // Focus is only granted in an active window, so the tests that check hasFocus() depend on this
    // wait.
    EXPECT_TRUE(QTest::qWaitForWindowActive(input.get()));
    // The window gives its first field the focus; tests decide about focus themselves.
    input->field()->clearFocus();
    // Lets the events caused by showing the window and dropping the focus run now, not in the
    // middle of a test.
    QApplication::processEvents();
  }
  // With this, h->x reaches the widget while h.events reaches the recorder.
  MCodeInput* operator->() { return input.get(); }
  std::vector<QString> events;
  std::unique_ptr<MCodeInput> input;
};

// Merges key by key into a copy of the base layout, because copyWith takes the layout as one
// object. Passing {"borderWidth", 0} thus changes that key and keeps the others.
VariantConfig withLayout(const Json& layout) {
  const VariantConfig& base = mcode_input::getTolmVariant("code-input");
  Json l = base.layout();
  for (const auto& [k, v] : layout.items()) l[k] = v;
  return base.copyWith({.layout = l});
}

// An open popup grabs mouse and keyboard, so one left behind would swallow the input of the next
// test.
void closeMenus() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* menu = qobject_cast<QMenu*>(w)) menu->close();
  }
}

TEST(MCodeInputVariants, TwoVariants) {
  EXPECT_EQ(mcode_input::tolmVariants().names(), (std::vector<std::string>{"code-input", "code-input-inverse"}));
  // Compares addresses: an unknown name must yield the very same config object, not an equal copy.
  EXPECT_EQ(&mcode_input::getTolmVariant("nope"), &mcode_input::getTolmVariant("code-input"));
}

TEST(MCodeInput, CellCountFollowsClampedMaxLength) {
  // Pairs of requested length and resulting cell count: 0 is raised to 1, 6 is kept and 100 is cut
  // to 64. The cells and the field's own limit must agree on the clamped number.
  for (auto [maxLength, cells] : std::vector<std::pair<int, int>>{{0, 1}, {6, 6}, {100, 64}}) {
    MCodeInputProps props;
    props.maxLength = maxLength;
    MCodeInput input(props);
    EXPECT_EQ(input.cellCount(), cells);
    EXPECT_EQ(int(input.cellLooks().size()), cells);
    EXPECT_EQ(input.fieldLimit(), cells);
  }
}

TEST(MCodeInput, TypingReportsEveryChangeAndEachFullOne) {
  Harness h(MCodeInputProps{});
  h->field()->setFocus();
  QTest::keyClicks(h->field(), "1234567");  // the seventh is refused by the field
  EXPECT_EQ(h->shownText(), "123456");
  // Six accepted digits give six changes, and the sixth adds one completion; the refused seventh
  // adds nothing.
  EXPECT_EQ(h.events.size(), 7u);
  EXPECT_EQ(h.events[4], "changed:12345");
  EXPECT_EQ(h.events[5], "changed:123456");
  EXPECT_EQ(h.events[6], "completed:123456");
  h.events.clear();
  QTest::keyClick(h->field(), Qt::Key_Backspace);
  QTest::keyClick(h->field(), Qt::Key_9);
  // Completion is reported each time the code becomes full again, not just the first time, and
  // always after the change that filled it.
  EXPECT_EQ(h.events, (std::vector<QString>{"changed:12345", "changed:123459", "completed:123459"}));
}

TEST(MCodeInput, PasteSanitisesAndFocuses) {
  // Each row gives the clipboard text, the cells' text and the expected calls. Separators are
  // dropped before the cut to six, a paste counts as a single change however many digits it
  // brings, and one without digits reports nothing.
  const struct {
    QString clipboard;
    QString shown;
    std::vector<QString> events;
  } cases[] = {
      {"12-34 56", "123456", {"changed:123456", "completed:123456"}},
      {"1234567890", "123456", {"changed:123456", "completed:123456"}},
      {"no digits", "", {}},
      {"", "", {}},
      {"4 2", "42", {"changed:42"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clipboard.toStdString());
    // A fresh input per row, so that no text or focus carries over from the row before.
    Harness h(MCodeInputProps{});
    QGuiApplication::clipboard()->setText(c.clipboard);
    h->pasteFromClipboard();
    EXPECT_EQ(h->shownText(), c.shown);
    EXPECT_EQ(h->controller()->text(), c.shown);
    EXPECT_EQ(h.events, c.events);
    // Harness removed the focus, so having it here proves that the paste took it; a paste that
    // yields nothing must leave the focus alone.
    EXPECT_EQ(h->field()->hasFocus(), !c.shown.isEmpty());
    if (!c.shown.isEmpty()) EXPECT_TRUE(h->controller()->value().isCaretAt(int(c.shown.size())));
  }
}

TEST(MCodeInput, PasteShortcutGoesThroughTheSanitiser) {
  Harness h(MCodeInputProps{});
  h->field()->setFocus();
  // The prefix "code: " is six characters long, so cutting to six before dropping non-digits would
  // leave nothing. The expected "987654" fixes the order of the two steps.
  QGuiApplication::clipboard()->setText("code: 98-76-54");
  QTest::keySequence(h->field(), QKeySequence::Paste);
  EXPECT_EQ(h->shownText(), "987654");
}

TEST(MCodeInput, RightClickOpensThePasteMenu) {
  Harness h(MCodeInputProps{});
  QGuiApplication::clipboard()->setText("555 111");
  QTest::mouseClick(h->field(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_TRUE(h->pasteMenuShown());
  QMenu* menu = h->pasteMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(QKeySequence::Paste));
  // trigger() runs the action without a click on the menu, so the paste itself has to take the
  // menu down.
  menu->actions()[0]->trigger();
  EXPECT_FALSE(h->pasteMenuShown());
  EXPECT_EQ(h->shownText(), "555111");
  // A new press removes a shown menu.
  QTest::mouseClick(h->field(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_TRUE(h->pasteMenuShown());
  QTest::mousePress(h->field(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QApplication::processEvents();
  EXPECT_FALSE(h->pasteMenuShown());
  closeMenus();
}

TEST(MCodeInput, TouchLongPressOpensTheMenuUnlessMoved) {
  // Static, so the touch device is registered once and outlives the widgets that receive its
  // events.
  static QPointingDevice* touch = QTest::createTouchDevice();
  {
    Harness h(MCodeInputProps{});
    // The temporary returned by touchEvent sends its points when it is destroyed at the end of the
    // statement, so each line here is one delivered event.
    QTest::touchEvent(h->field(), touch).press(0, QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_TRUE(h->longPressPending());
    // Runs the event loop until the long-press timer has opened the menu, and gives up after 3
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return h->pasteMenuShown(); }, 3000));
    QTest::touchEvent(h->field(), touch).release(0, QPoint(20, 20));
    closeMenus();
  }
  {
    Harness h(MCodeInputProps{});
    QTest::touchEvent(h->field(), touch).press(0, QPoint(20, 20));
    QTest::touchEvent(h->field(), touch).move(0, QPoint(40, 20));  // 20 px away
    QApplication::processEvents();
    EXPECT_FALSE(h->longPressPending());
    // Waits past the long-press time, so a timer that the move failed to stop would have opened
    // the menu by now.
    QTest::qWait(MCodeInput::kLongPressMs + 100);
    EXPECT_FALSE(h->pasteMenuShown());
    QTest::touchEvent(h->field(), touch).release(0, QPoint(40, 20));
  }
}

TEST(MCodeInput, DisabledRefusesMenusPasteAndTyping) {
  MCodeInputProps props;
  props.disabled = true;
  props.value = "12";
  Harness h(props);
  QGuiApplication::clipboard()->setText("999999");
  QTest::mouseClick(h->field(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(h->pasteMenuShown());
  h->pasteFromClipboard();
  // Called directly, past the mouse handler, to show that the method itself refuses while
  // disabled.
  h->showPasteMenu(QPointF(5, 5));
  EXPECT_FALSE(h->pasteMenuShown());
  EXPECT_EQ(h->shownText(), "12");
  EXPECT_FALSE(h->field()->isEnabled());
  EXPECT_EQ(h->cursor().shape(), Qt::ArrowCursor);
  auto cells = h->cellLooks();
  EXPECT_EQ(hex(cells[0].fill), "#E5E6EBFF");
  EXPECT_EQ(hex(cells[0].text), "#C0C4CCFF");
  // Neither the initial value nor the refused actions may reach the callbacks.
  EXPECT_TRUE(h.events.empty());
}

TEST(MCodeInput, ActiveCellAndBorders) {
  MCodeInputProps props;
  // Three digits fill cells 0 to 2, which makes index 3 the first empty one.
  props.value = "123";
  Harness h(props);
  // Without focus every border is the variant's invisible one.
  for (const auto& cell : h->cellLooks()) EXPECT_EQ(cell.border.alpha(), 0);
  // A tap on the first cell puts the caret at the end; the active cell stays the first empty one.
  QTest::mouseClick(h->field(), Qt::LeftButton, Qt::NoModifier, h->cellLooks()[0].rect.center().toPoint());
  EXPECT_TRUE(h->field()->hasFocus());
  EXPECT_TRUE(h->controller()->value().isCaretAt(3));
  EXPECT_EQ(h->field()->cursorPosition(), 3);
  EXPECT_EQ(h->activeIndex(), 3);
  auto cells = h->cellLooks();
  EXPECT_EQ(cells[3].borderWidth, 1);
  EXPECT_EQ(hex(cells[3].border), kBrandBorder);
  EXPECT_EQ(cells[2].border.alpha(), 0);
  EXPECT_EQ(cells[1].character, QStringLiteral("2"));

  QTest::keyClicks(h->field(), "456");
  // With all six cells filled there is no empty one, so the last cell, index 5, stays active
  // instead of an index past the end.
  EXPECT_EQ(h->activeIndex(), 5);
  EXPECT_EQ(hex(h->cellLooks()[5].border), kBrandBorder);
  // The painted border of the active cell.
  QImage image = h->grab().toImage();
  // Cell rectangles are relative to the cell area, so its top is added to get the pixel row in the
  // grabbed widget. The sample lies in the middle of the top edge, away from the corners.
  QRectF last = h->cellLooks()[5].rect;
  EXPECT_EQ(hex(image.pixelColor(int(last.center().x()), int(last.top()) + h->cellAreaRect().top())), kBrandBorder);
}

TEST(MCodeInput, ErrorLookAndLine) {
  MCodeInputProps props;
  // The flag alone colours the borders and shows no line; below, errorText alone does both, which
  // is why the flag is reset first. Harness takes props by value, so changing them leaves the
  // first input untouched.
  props.hasError = true;
  Harness flagged(props);
  EXPECT_FALSE(flagged->errorLine()->isVisible());
  for (const auto& cell : flagged->cellLooks()) {
    EXPECT_EQ(hex(cell.border), kDanger);
    EXPECT_EQ(cell.borderWidth, 1);
  }
  props.hasError = false;
  props.errorText = "Wrong code";
  Harness lined(props);
  EXPECT_TRUE(lined->errorLine()->isVisible());
  EXPECT_EQ(lined->errorLine()->objectName(), "mcodeinput-error-text");
  EXPECT_EQ(hex(lined->errorLine()->color()), kDanger);
  EXPECT_EQ(hex(lined->cellLooks()[0].border), kDanger);
}

TEST(MCodeInput, ZeroBorderWidthShowsOnlyTheActiveBorder) {
  MCodeInputProps props;
  props.variant = withLayout({{"borderWidth", 0}});
  Harness h(props);
  // An empty focused input has cell 0 active. That cell gets a border of 1 in spite of the
  // variant's 0, as the active cell would otherwise not stand out.
  h->field()->setFocus();
  auto cells = h->cellLooks();
  EXPECT_EQ(cells[0].borderWidth, 1);
  EXPECT_EQ(cells[1].borderWidth, 0);
}

TEST(MCodeInput, ValueUpdatesAndExternalController) {
  Harness owned(MCodeInputProps{});
  MCodeInputProps props;
  props.value = "12345678";
  // A value set by the caller is cut like typed text, but it is no user edit and so fires no
  // callback.
  owned->setProps(props);
  EXPECT_EQ(owned->shownText(), "123456");
  EXPECT_FALSE(owned->controller()->value().hasSelection());  // no caret until the next tap
  EXPECT_TRUE(owned.events.empty());

  TextController external("42");
  MCodeInputProps shared;
  shared.controller = &external;
  // With a controller given, value is ignored both at construction and in later updates, so the
  // text stays "42".
  shared.value = "999";
  // Held by pointer so that the input can be destroyed before external, whose state is checked
  // afterwards.
  auto h = std::make_unique<Harness>(shared);
  EXPECT_EQ((*h)->shownText(), "42");
  shared.value = "777";
  (*h)->setProps(shared);
  EXPECT_EQ((*h)->shownText(), "42");
  external.setText("1234567");  // mirrored, cut, no callbacks
  EXPECT_EQ((*h)->shownText(), "123456");
  EXPECT_TRUE(h->events.empty());
  h.reset();
  // The input must take its listener off a controller it does not own, or the next change would
  // call into a destroyed widget. The seven digits left in the controller show that the cut
  // applies to the display alone.
  EXPECT_EQ(external.listenerCount(), 0);
  EXPECT_EQ(external.text(), "1234567");
}

TEST(MCodeInput, ShrinksToTheOfferedWidthAndSpreadsAutoGaps) {
  MCodeInputProps props;
  props.cellGap = "8";
  Harness h(props);
  h->resize(200, 100);
  QApplication::processEvents();
  // Six cells of 48 and five gaps of 8 need 6 × 48 + 5 × 8 = 328 px. Offered 200, the cells shrink
  // by 200 / 328 to about 29.3.
  EXPECT_NEAR(h->cellGeometry().cellEdge, 48 * 200.0 / 328, 1e-6);
  props.cellGap = "auto";
  props.cellSize = 42;
  props.width = "300px";
  h->setProps(props);
  QApplication::processEvents();
  EXPECT_EQ(h->width(), 300);
  // An automatic gap shares out what the cells leave over: (300 - 6 × 42) / 5 = 9.6.
  EXPECT_NEAR(h->cellGeometry().gap, 9.6, 1e-6);
}

TEST(MCodeInput, ACellHoldsOneGraphemeAlsoOutsideTheBasicPlane) {
  const QString grinning = QString::fromUtf8("\U0001F600");
  const QString thumbsUp = QString::fromUtf8("\U0001F44D\U0001F3FD");  // with a skin tone
  const QString accented = QString::fromUtf8("e\u0301");              // e and a combining accent
  MCodeInputProps props;
  props.maxLength = 4;
  // Five characters in ten UTF-16 units: 1 + 2 + 4 + 2 + 1. Counting units against the limit of 4
  // would cut the thumb in half.
  props.value = "1" + grinning + thumbsUp + accented + "9";
  MCodeInput input(props);
  const auto cells = input.cellLooks();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].character, QString("1"));
  EXPECT_EQ(cells[1].character, grinning);
  EXPECT_EQ(cells[2].character, thumbsUp);
  EXPECT_EQ(cells[3].character, accented);  // the fifth character does not fit
  EXPECT_EQ(input.shownText(), "1" + grinning + thumbsUp + accented);
  EXPECT_EQ(input.activeIndex(), 3);

  // Typed into the field: the limit counts characters, not UTF-16 units.
  Harness h(MCodeInputProps{.maxLength = 3});
  h->field()->setFocus();
  for (const QString& typed : {grinning, grinning, QString("1"), QString("2")}) {
    // Key code 0 with text attached makes the field insert the text as it stands. The third
    // character fills the limit of 3 and the fourth, "2", is refused, although the accepted text
    // is five units long.
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, typed);  // as an input method delivers it
    QApplication::sendEvent(h->field(), &key);
  }
  EXPECT_EQ(h->shownText(), grinning + grinning + "1");
  EXPECT_EQ(h->cellLooks()[1].character, grinning);
  EXPECT_EQ(h.events.back(), "completed:" + grinning + grinning + "1");

  // Digits are unaffected.
  Harness digits(MCodeInputProps{});
  digits->field()->setFocus();
  QTest::keyClicks(digits->field(), "1234567");
  EXPECT_EQ(digits->shownText(), "123456");
}

TEST(MCodeInput, CallbacksMayDeleteTheInputOnThePastePath) {
  QGuiApplication::clipboard()->setText("123456");
  for (const bool inCompleted : {false, true}) {
    SCOPED_TRACE(inCompleted);
    auto* host = new QWidget;
    MCodeInput* input = nullptr;
    int completed = 0;
    MCodeInputProps props;
    // Setting the pointer to null records that the callback ran; the check after the paste relies
    // on it.
    const auto remove = [&] {
      delete input;
      input = nullptr;
    };
    if (inCompleted) {
      props.onCompleted = [&](const QString&) {
        ++completed;
        remove();
      };
    } else {
      props.onChanged = [&](const QString&) { remove(); };
      props.onCompleted = [&](const QString&) { ++completed; };
    }
    input = new MCodeInput(props, host);
    host->show();
    QApplication::processEvents();
    // The input is destroyed while this member call is still on the stack, so nothing after the
    // callback may touch its members.
    input->pasteFromClipboard();
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(completed, inCompleted ? 1 : 0);  // gone after the change: no completion call
    delete host;
  }
}

// Typed through the window: the hidden field's own key handler is still running
// when a callback deletes the input.
TEST(MCodeInput, CallbacksMayDeleteTheInputWhileTheUserTypes) {
  for (const bool inCompleted : {false, true}) {
    SCOPED_TRACE(inCompleted);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // QPointer turns null when the widget is destroyed, so the test can ask whether it is gone
    // without touching it, and a second delete does nothing.
    QPointer<MCodeInput> input;
    QStringList calls;
    MCodeInputProps props;
    props.maxLength = 2;
    props.onChanged = [&](const QString& text) {
      calls << "changed:" + text;
      if (!inCompleted) delete input.data();
    };
    props.onCompleted = [&](const QString& text) {
      calls << "completed:" + text;
      delete input.data();
    };
    input = new MCodeInput(props);
    column->addWidget(input);
    window.resize(200, 80);
    tolm_test::showActive(window);
    input->field()->setFocus(Qt::TabFocusReason);
    // Keys go to the window handle, so Qt routes them to the focused field as it does real ones.
    // The completion run needs "1" first, as two characters fill the input; in the other run "2"
    // is the first key and its change already deletes the input.
    if (inCompleted) QTest::keyClick(window.windowHandle(), Qt::Key_1);
    ASSERT_FALSE(input.isNull());
    QTest::keyClick(window.windowHandle(), Qt::Key_2);
    EXPECT_TRUE(input.isNull());
    // Typed after the input is gone: it must neither crash nor add a call.
    QTest::keyClick(window.windowHandle(), Qt::Key_3);
    // Carries out pending deleteLater() calls now, so that an object destroyed late fails inside
    // this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, inCompleted ? QStringList({"changed:1", "changed:12", "completed:12"}) : QStringList{"changed:2"});
  }
}

// A listener on the caller's controller may delete the input, typed or pasted.
TEST(MCodeInput, AControllerListenerMayDeleteTheInputWhileTheUserTypes) {
  QGuiApplication::clipboard()->setText("123456");
  for (const bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "typing");
    // Declared before window, so the controller outlives the input even if the listener never
    // deletes it.
    TextController controller;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QPointer<MCodeInput> input;
    int changed = 0;
    MCodeInputProps props;
    props.controller = &controller;
    props.onChanged = [&](const QString&) { ++changed; };
    input = new MCodeInput(props);
    column->addWidget(input);
    window.resize(300, 80);
    tolm_test::showActive(window);
    input->field()->setFocus(Qt::TabFocusReason);
    int calls = 0;
    const auto id = controller.addListener([&] {
      ++calls;
      delete input.data();
    });
    if (paste) {
      input->pasteFromClipboard();
    } else {
      QTest::keyClick(window.windowHandle(), Qt::Key_1);
    }
    EXPECT_TRUE(input.isNull());
    // One notification for a single key and also for a whole paste, which sets its text in one
    // step.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(changed, 0) << "a gone input reports nothing";
    QTest::keyClick(window.windowHandle(), Qt::Key_2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, 1);
    // The listener captures locals by reference, and those are destroyed before the controller.
    controller.removeListener(id);
  }
}

// An emoji in a cell is drawn in colour from the system's emoji font, not as a box
// (a flag exists in no other font).
TEST(MCodeInput, EmojiInACellIsDrawnInColour) {
  MCodeInputProps props;
  props.maxLength = 2;
  // Two regional-indicator code points that form one flag, so they share the first cell.
  props.value = QString::fromUtf8("\U0001F1E8\U0001F1F3");
  MCodeInput input(props);
  input.resize(120, 60);
  input.show();
  QApplication::processEvents();
  ASSERT_EQ(input.cellLooks()[0].character, props.value);
  const QImage image = input.grab().toImage();
  const QRectF cell = input.cellLooks()[0].rect.translated(input.cellAreaRect().topLeft());
  int red = 0;
  for (int y = int(cell.top()); y < int(cell.bottom()); ++y) {
    for (int x = int(cell.left()); x < int(cell.right()); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Counts clearly red pixels instead of comparing exact shades, since the artwork of a flag
      // differs between emoji fonts.
      if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++red;
    }
  }
  EXPECT_GT(red, 30) << "the flag's red";
}

TEST(MCodeInput, KeyboardFocusShowsTheRingRoundTheCells) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* input = new MCodeInput(MCodeInputProps{});
  layout->addWidget(input);
  tolm_test::showActive(host);
  QApplication::processEvents();
  // The reason matters: the ring marks focus that came from the keyboard, so the test has to name
  // Tab.
  input->field()->setFocus(Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // The ring's geometry is in host coordinates: the cell area is moved by the input's position,
  // then grown by 3 px on each side.
  EXPECT_EQ(tolm_test::shownFocusRing(host)->geometry(), input->cellAreaRect().translated(input->pos()).adjusted(-3, -3, 3, 3));
  input->field()->clearFocus();
  EXPECT_EQ(tolm_test::shownFocusRing(host), nullptr);
}

}  // namespace
}  // namespace tolm
