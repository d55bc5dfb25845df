// The application's keyboard rules over plain widgets in an active window: a key acts
// once per press (its repeats act nowhere, its release only where it was pressed,
// text still repeats), and the focus finds its control again after a rebuild (the
// new copy, in the old one's Tab place; else the entry of what is left round it;
// never when someone else placed it, when it was let go on purpose, or when its page
// went).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include "app/kit/focus_home.h"
#include "app/kit/focus_order.h"
#include "app/kit/key_press_guard.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

// A control that acts on a key's press (Enter, Space) or, like a button taking Space,
// on its release.
class Actor final : public QWidget {
 public:
  Actor(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(40, 20);
  }
  int pressed = 0;
  int released = 0;
  std::function<void()> onPress;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++pressed;
    if (onPress) onPress();
    event->accept();
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    ++released;
    event->accept();
  }
};

void send(QEvent::Type type, Qt::Key key, bool repeat) {
  QWidget* to = QApplication::focusWidget();
  ASSERT_NE(to, nullptr);
  const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : key == Qt::Key_Return ? QStringLiteral("\r") : QString();
  QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
  QApplication::sendEvent(to, &event);
}

// A held key as the window system sends it: a press, repeats, a release, each to
// whatever has the focus then.
void hold(Qt::Key key, int repeats = 6) {
  send(QEvent::KeyPress, key, false);
  for (int i = 0; i < repeats; ++i) {
    send(QEvent::KeyRelease, key, true);
    send(QEvent::KeyPress, key, true);
  }
  send(QEvent::KeyRelease, key, false);
}

class KeyboardRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::KeyPressGuard::install();
    kit::FocusHome::install();
    window.resize(300, 400);
    layout = new QVBoxLayout(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Turns of the loop enough for a rebuild to show and the focus to settle.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      loop.drain();
      QApplication::processEvents();
    }
  }
  static std::string focusedName() {
    QWidget* w = QApplication::focusWidget();
    return w != nullptr ? w->objectName().toStdString() : "<nothing>";
  }

  testsupport::VirtualLoop loop;
  QWidget window;
  QVBoxLayout* layout = nullptr;
};

TEST_F(KeyboardRulesTest, AHeldActingKeyActsOnceWhereItWasPressed) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    auto* button = new Actor("button", &window);
    layout->addWidget(button);
    settle();
    button->setFocus();
    hold(key);
    EXPECT_EQ(button->pressed, 1);
    EXPECT_EQ(button->released, 1);

    // A dialog the press opens takes the focus; neither the repeats nor the release
    // reach it, and the next press does.
    QPointer<Actor> dialog;
    button->onPress = [&] {
      dialog = new Actor("dialog", &window);
      layout->addWidget(dialog);
      dialog->show();
      dialog->setFocus();
    };
    hold(key);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(button->pressed, 2);
    EXPECT_EQ(dialog->pressed, 0);
    EXPECT_EQ(dialog->released, 0);
    button->onPress = nullptr;
    hold(key, 0);
    EXPECT_EQ(dialog->pressed, 1);
    EXPECT_EQ(dialog->released, 1);
    delete dialog;
    delete button;
  }
}

TEST_F(KeyboardRulesTest, ALineEditSendsOnceAndHeldKeysStillTypeAndMove) {
  auto* field = new QLineEdit(&window);
  auto* box = new QPlainTextEdit(&window);
  box->setTabChangesFocus(true);
  layout->addWidget(field);
  layout->addWidget(box);
  settle();
  int sent = 0;
  QObject::connect(field, &QLineEdit::returnPressed, [&] { ++sent; });
  field->setFocus();
  hold(Qt::Key_Return);
  EXPECT_EQ(sent, 1);

  // Typing keys repeat: spaces, Backspace, new lines in a text box.
  struct Case {
    QWidget* where;
    Qt::Key key;
    int repeats;
    QString before, after;
  };
  const Case cases[] = {
      {field, Qt::Key_Space, 3, "a", "a    "},
      {field, Qt::Key_Backspace, 2, "abcd", "a"},
      {box, Qt::Key_Return, 2, "x", "x\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after.toStdString());
    c.where->setFocus();
    if (c.where == field) {
      field->setText(c.before);
    } else {
      box->setPlainText(c.before);
      box->moveCursor(QTextCursor::End);
    }
    hold(c.key, c.repeats);
    EXPECT_EQ(c.where == field ? field->text() : box->toPlainText(), c.after);
  }
  // A held Tab walks on.
  auto* third = new Actor("third", &window);
  layout->addWidget(third);
  settle();
  field->setFocus();
  hold(Qt::Key_Tab, 1);
  EXPECT_EQ(QApplication::focusWidget(), third);
}

// A page with a rail-like control before it and, inside, a field, a part that is made
// again ("cancel" and "send"), and a box after it.
class RebuildTest : public KeyboardRulesTest {
 protected:
  void SetUp() override {
    KeyboardRulesTest::SetUp();
    rail = new Actor("rail", &window);
    page = new QWidget(&window);
    page->setProperty(kit::kFocusScopeProperty, true);
    layout->addWidget(rail);
    layout->addWidget(page);
    auto* column = new QVBoxLayout(page);
    field = new QLineEdit(page);
    field->setObjectName("field");
    holder = new QWidget(page);
    holderLayout = new QVBoxLayout(holder);
    box = new Actor("box", page);
    column->addWidget(field);
    column->addWidget(holder);
    column->addWidget(box);
    part = makePart();
    settle();
  }
  QWidget* makePart() {
    auto* made = new QWidget(holder);
    auto* inner = new QVBoxLayout(made);
    inner->addWidget(new Actor("cancel", made));
    inner->addWidget(new Actor("send", made));
    holderLayout->addWidget(made);
    kit::keepChainPlace(holder);
    return made;
  }
  QStringList tabRound() {
    QStringList names;
    for (QWidget* w : kit::tabStops(&window)) names << w->objectName();
    return names;
  }

  Actor* rail = nullptr;
  QWidget* page = nullptr;
  QLineEdit* field = nullptr;
  QWidget* holder = nullptr;
  QVBoxLayout* holderLayout = nullptr;
  Actor* box = nullptr;
  QPointer<QWidget> part;
};

TEST_F(RebuildTest, TheNewCopyTakesTheFocusAndTheOldPlace) {
  enum class Way { hideThenDeleteLater, deleteLater, deleteNow };
  for (Way way : {Way::hideThenDeleteLater, Way::deleteLater, Way::deleteNow}) {
    SCOPED_TRACE(static_cast<int>(way));
    part->findChild<QWidget*>("send")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedName(), "send");
    QWidget* old = part;
    if (way == Way::hideThenDeleteLater) old->hide();
    if (way == Way::deleteNow) {
      delete old;
    } else {
      old->deleteLater();
    }
    part = makePart();
    settle();
    EXPECT_EQ(focusedName(), "send");
    EXPECT_TRUE(part->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(tabRound(), (QStringList{"rail", "field", "cancel", "send", "box"}));
  }
}

TEST_F(RebuildTest, WithoutACopyTheFocusGoesToWhatIsLeftRoundIt) {
  part->findChild<QWidget*>("send")->setFocus(Qt::TabFocusReason);
  part->hide();
  part->deleteLater();
  settle();
  // Nothing is left in the holder: the page's entry, never the rail.
  EXPECT_EQ(focusedName(), "field");
}

TEST_F(RebuildTest, FocusPlacedOnPurposeStays) {
  // Someone placed the focus while the part was made again.
  part->findChild<QWidget*>("send")->setFocus(Qt::TabFocusReason);
  part->hide();
  part->deleteLater();
  part = makePart();
  field->setFocus();
  settle();
  EXPECT_EQ(focusedName(), "field");

  // Told to let go, a control that is still shown keeps nothing.
  field->clearFocus();
  settle();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);

  // A page that goes takes the focus with it: the navigator places it.
  field->setFocus();
  page->hide();
  settle();
  EXPECT_NE(focusedName(), "field");
  EXPECT_FALSE(page->isAncestorOf(QApplication::focusWidget()));
}

}  // namespace
