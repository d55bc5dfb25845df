/*
 * Checks the text input widget by building it from props, driving it with synthetic keys, clicks
 * and clipboard text, and reading back its controller, line edit, error line, look and pixels.
 * Most tests go through a small holder that shows the input first, because focus, visibility and
 * painting depend on a shown widget. A recurring pattern is to change the props struct and pass it
 * to setProps, which shows what an update keeps and what it replaces. The last two tests build a
 * real window and delete the input from inside its own notifications, so there the delivery path
 * of the keys matters.
 */
#include "app/component_kit/components/minput/minput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/elided_text.h"
#include "app/component_kit/components/minput/obscure_toggle.h"
#include "tests/app/component_kit/focus_ring_probe.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// Owns an input and shows it at its preferred height before a test touches it. The events are
// processed in the constructor so that pending show and layout work is done before the first
// assertion. Anything the props refer to, such as a captured vector, must be declared before this
// object so that it outlives the input.
struct Shown {
  explicit Shown(MInputProps props) : input(std::make_unique<MInput>(std::move(props))) {
    input->resize(240, input->sizeHint().height());
    input->show();
    QApplication::processEvents();
  }
  MInput* operator->() { return input.get(); }
  std::unique_ptr<MInput> input;
};

// Renders the widget into an image and reads one pixel. The point is in the input's own
// coordinates, so a box rectangle from the input can be used directly as long as one widget unit
// is one image pixel.
QColor pixel(MInput& input, QPoint at) { return input.grab().toImage().pixelColor(at); }

// The lookup of an unknown name is compared by address, so the fallback has to return the stored
// default entry itself and not an equal copy. Colours are written with the alpha last: "#00000000"
// is a fully transparent fill, which goes with the one variant here that draws a border.
TEST(MInputVariants, TableAndBorders) {
  EXPECT_EQ(minput::tolmVariants().names(),
            (std::vector<std::string>{"default-input", "inverse-input", "outlined-input"}));
  EXPECT_EQ(&minput::getTolmVariant("missing"), &minput::getTolmVariant("default-input"));
  const struct {
    const char* name;
    const char* fill;
    bool border;
  } cases[] = {{"default-input", "#F1F6FBFF", false},
               {"inverse-input", "#FFFFFFFF", false},
               {"outlined-input", "#00000000", true}};
  for (const auto& c : cases) {
    MInputProps props;
    props.variant = minput::getTolmVariant(c.name);
    MInput input(props);
    EXPECT_EQ(hex(input.look().fill), c.fill) << c.name;
    EXPECT_EQ(input.look().drawBorder, c.border) << c.name;
    EXPECT_EQ(hex(input.look().caret), "#1677FFFF");
    EXPECT_DOUBLE_EQ(input.look().horizontalPadding, 16);
    EXPECT_DOUBLE_EQ(input.look().borderRadius, 8);
    EXPECT_DOUBLE_EQ(input.look().height, 40);
  }
}

TEST(MInput, FontWeightsAndKeyboards) {
  // The expected values fit rounding to the nearest hundred with halves going up, then limiting to
  // 100..900: 450 becomes 500 (Medium), 640 becomes 600 (DemiBold), 1200 becomes 900 (Black) and 0
  // becomes 100 (Thin).
  const std::vector<std::pair<double, QFont::Weight>> weights = {
      {400, QFont::Normal}, {450, QFont::Medium}, {1200, QFont::Black}, {0, QFont::Thin}, {640, QFont::DemiBold}};
  for (const auto& [in, out] : weights) EXPECT_EQ(toFontWeight(in), out) << in;
  EXPECT_EQ(textInputType("email"), TextInputKind::email);
  EXPECT_EQ(textInputType("number"), TextInputKind::number);
  EXPECT_EQ(textInputType("phone"), TextInputKind::phone);
  EXPECT_EQ(textInputType("visiblePassword"), TextInputKind::visiblePassword);
  // The names are matched by case, and a name that does not match gives the plain text kind.
  EXPECT_EQ(textInputType("Email"), TextInputKind::text);
}

TEST(MInput, TypingThroughFilters) {
  // An absent formatter list and an empty one mean different things. Absent lets digitsOnly and
  // maxLength build the filters; a list, even an empty one, takes the place of both. With the
  // limit of 3 given as a list, "ab12" keeps its letters despite digitsOnly and stops at "ab1",
  // not at six characters. A maxLength of 0 counts as no limit.
  struct Case {
    const char* name;
    bool digitsOnly;
    std::optional<int> maxLength;
    std::optional<InputFilterList> formatters;
    QString typed;
    QString kept;
  };
  const std::vector<Case> cases = {
      {"digits and six", true, 6, std::nullopt, "12ab345678", "123456"},
      {"six only", false, 6, std::nullopt, "abcdefgh", "abcdef"},
      {"no limit for 0", false, 0, std::nullopt, "abcdefgh", "abcdefgh"},
      {"given empty list replaces both", true, 6, InputFilterList{}, "12ab345678", "12ab345678"},
      {"given list replaces both", true, 6, InputFilterList{std::make_shared<LengthLimitFilter>(3)}, "ab12", "ab1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback holds this vector by reference, so it is declared before the input and
    // destroyed after it.
    std::vector<QString> changes;
    MInputProps props;
    props.digitsOnly = c.digitsOnly;
    props.maxLength = c.maxLength;
    props.inputFormatters = c.formatters;
    props.onChanged = [&](const QString& t) { changes.push_back(t); };
    Shown input(props);
    input->lineEdit()->setFocus();
    QTest::keyClicks(input->lineEdit(), c.typed);
    // The line edit, the input's value and the controller must agree on the filtered text; a raw
    // character left in one of them would mean that they drifted apart.
    EXPECT_EQ(input->lineEdit()->text(), c.kept);
    EXPECT_EQ(input->value(), c.kept);
    EXPECT_EQ(input->controller()->text(), c.kept);
    // Stops the test here when nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), c.kept);
  }
}

TEST(MInput, PasteIsFilteredAndProgrammaticTextIsNot) {
  MInputProps props;
  props.digitsOnly = true;
  props.maxLength = 6;
  Shown input(props);
  QGuiApplication::clipboard()->setText("12-34 5678");
  input->lineEdit()->setFocus();
  input->lineEdit()->paste();
  // The order of the filters shows here, because the whole text arrives at once. Digits first
  // turns "12-34 5678" into "12345678", which is then cut to "123456". Cutting to six first would
  // leave "12-34 " and then only "1234".
  EXPECT_EQ(input->value(), "123456");
  // The caller's text is the caller's business.
  input->controller()->setText("ab");
  EXPECT_EQ(input->lineEdit()->text(), "ab");
}

// The input has to remember both the last obscureText property and what the user chose with the
// toggle. An update takes the new property only if the current state still equals the previous
// property; otherwise the user's choice stays.
TEST(MInput, ObscureToggleKeepsTheUsersChoiceAcrossRebuilds) {
  MInputProps props;
  props.obscureText = true;
  props.obscureToggle = true;
  props.value = "secret";
  Shown input(props);
  CaretLineEdit* edit = input->lineEdit();
  ObscureToggle* toggle = input->obscureToggleWidget();
  ASSERT_TRUE(toggle->isVisible());
  EXPECT_EQ(toggle->objectName(), "m-input-obscure-toggle");
  EXPECT_STREQ(toggle->iconName(), "eyesClose");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // Obscured text is kept away from suggestions and input-method learning.
  Qt::InputMethodHints secret = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
  // Masks the hints before comparing, so the edit may carry further hints as long as these three
  // are set.
  EXPECT_EQ(edit->inputMethodHints() & secret, secret);
  // The icon is fetched once and read again after the click, so the toggle must update this same
  // icon object and not replace it.
  auto* icon = dynamic_cast<MIcon*>(toggle->icon());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->props().icon, "eyesClose");
  EXPECT_EQ(icon->props().fill, std::optional<std::string>("#c0c4cc"));
  EXPECT_EQ(icon->props().width, std::optional<double>(20));

  QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
  EXPECT_FALSE(input->isObscured());
  EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(edit->inputMethodHints() & Qt::ImhHiddenText, Qt::ImhNone);
  EXPECT_STREQ(toggle->iconName(), "eyes");
  EXPECT_EQ(icon->props().icon, "eyes");

  // The state is now "property true, shown in clear". Setting false finds that the clear state
  // differs from the old value true, so the state is kept, and false becomes the old value.
  // Setting true then finds clear equal to the old value false, so the property is followed and
  // the text is hidden again.
  props.hintText = "Password";  // a rebuild with the same obscureText
  input->setProps(props);
  EXPECT_FALSE(input->isObscured());
  props.obscureText = false;  // the user already chose: kept
  input->setProps(props);
  EXPECT_FALSE(input->isObscured());
  props.obscureText = true;
  input->setProps(props);
  EXPECT_TRUE(input->isObscured());  // now follows: the user's choice equals the old value

  // Without the toggle the property always wins; a suffix hides the toggle.
  MInputProps plain;
  plain.obscureText = true;
  Shown other(plain);
  EXPECT_FALSE(other->obscureToggleWidget()->isVisible());
  plain.obscureText = false;
  other->setProps(plain);
  EXPECT_FALSE(other->isObscured());
  MInputProps withSuffix = props;
  // The copied props still ask for the toggle, so it is the suffix that hides it. The widget
  // starts without a parent and ends up inside the input's padding container, which then owns it.
  withSuffix.suffixWidget = new QWidget;
  Shown suffixed(withSuffix);
  EXPECT_FALSE(suffixed->obscureToggleWidget()->isVisible());
  EXPECT_EQ(withSuffix.suffixWidget->parentWidget()->objectName(), "m-input-suffix-padding");
}

// Two sources feed the error line: the validator's last message and the errorText property. A
// failed validation covers the property's text, and a passed one uncovers it again instead of
// leaving the line empty.
TEST(MInput, ValidationErrorTakesPrecedenceOverErrorText) {
  MInputProps props;
  props.errorText = "Server says no";
  props.validator = [](const QString& t) -> std::optional<QString> {
    if (t.isEmpty()) return QString("Required");
    return std::nullopt;
  };
  Shown input(props);
  EXPECT_EQ(input->shownErrorText(), "Server says no");
  EXPECT_TRUE(input->errorLine()->isVisible());
  // validate() returns true when the validator gives no message. The field is empty here, so
  // "Required" replaces the server's text.
  EXPECT_FALSE(input->validate());
  EXPECT_EQ(input->shownErrorText(), "Required");
  EXPECT_EQ(input->errorLine()->text(), "Required");
  input->controller()->setText("x");
  EXPECT_TRUE(input->validate());
  EXPECT_EQ(input->shownErrorText(), "Server says no");

  // hasError alone: erroneous without a line.
  MInputProps flagged;
  flagged.hasError = true;
  Shown bare(flagged);
  EXPECT_TRUE(bare->isErroneous());
  EXPECT_FALSE(bare->errorLine()->isVisible());
}

// Before the first edit the empty field already breaks the rule but shows nothing. "ab" has 2
// characters, fewer than 3, so the message appears; the "c" makes it 3 and the message goes away
// without a call to validate().
TEST(MInput, AutovalidateOnUserInteraction) {
  MInputProps props;
  props.autovalidateMode = AutovalidateMode::onUserInteraction;
  props.validator = [](const QString& t) -> std::optional<QString> {
    if (t.size() < 3) return QString("Too short");
    return std::nullopt;
  };
  Shown input(props);
  EXPECT_EQ(input->shownErrorText(), "");  // nothing until the user edits
  input->lineEdit()->setFocus();
  QTest::keyClicks(input->lineEdit(), "ab");
  EXPECT_EQ(input->shownErrorText(), "Too short");
  QTest::keyClicks(input->lineEdit(), "c");
  EXPECT_EQ(input->shownErrorText(), "");

  // "always" validates from the start and on every change.
  props.autovalidateMode = AutovalidateMode::always;
  Shown eager(props);
  EXPECT_EQ(eager->shownErrorText(), "Too short");
  // The change comes from the controller and not from the user, and still triggers validation in
  // this mode.
  eager->controller()->setText("abcd");
  EXPECT_EQ(eager->shownErrorText(), "");

  // A form validates every input below it.
  QWidget form;
  // The form owns this input, which is never shown. Its text is empty and so shorter than 3
  // characters, which makes the validation of the whole form fail.
  auto* inside = new MInput(props, &form);
  Q_UNUSED(inside);
  EXPECT_FALSE(validateInputs(&form));
}

// Samples the middle of the box's top edge, where a border would be painted. Without a border the
// fill shows through there even after a failed validation, and only the error line turns red. In
// the outlined variant the same pixel goes from the normal border colour to the error colour.
TEST(MInput, ErrorBorderOnlyWhereTheVariantDrawsOne) {
  MInputProps props;
  props.value = "x";
  props.validator = [](const QString&) -> std::optional<QString> { return QString("Bad"); };
  Shown plain(props);
  plain->validate();
  QRect box = plain->boxRect();
  EXPECT_EQ(hex(pixel(*plain.input, QPoint(box.center().x(), box.top()))), "#F1F6FBFF");
  EXPECT_EQ(hex(plain->errorLine()->color()), "#F5222DFF");

  props.variant = minput::getTolmVariant("outlined-input");
  Shown outlined(props);
  box = outlined->boxRect();
  EXPECT_EQ(hex(pixel(*outlined.input, QPoint(box.center().x(), box.top()))), "#E5E6EBFF");
  outlined->validate();
  EXPECT_EQ(hex(pixel(*outlined.input, QPoint(box.center().x(), box.top()))), "#F5222DFF");
}

TEST(MInput, PlaceholderShowsOnlyWhileEmpty) {
  MInputProps props;
  props.hintText = "Phone number";
  Shown input(props);
  EXPECT_TRUE(input->placeholder()->isVisible());
  input->lineEdit()->setFocus();
  QTest::keyClicks(input->lineEdit(), "1");
  EXPECT_FALSE(input->placeholder()->isVisible());
  // With the text empty again the placeholder would be due, but an empty hint keeps it hidden.
  props.hintText.clear();
  input->controller()->setText("");
  input->setProps(props);
  EXPECT_FALSE(input->placeholder()->isVisible());
}

// Covers both ownership cases. Without a controller in the props the input makes its own and a new
// value property replaces the text; with a caller's controller the value property is ignored, both
// at construction and on updates.
TEST(MInput, ControllerOwnershipAndValueUpdates) {
  std::vector<QString> changes;
  MInputProps props;
  props.value = "first";
  props.onChanged = [&](const QString& t) { changes.push_back(t); };
  Shown owned(props);
  EXPECT_TRUE(owned->ownsController());
  props.value = "second";
  owned->setProps(props);
  EXPECT_EQ(owned->lineEdit()->text(), "second");
  EXPECT_EQ(owned->value(), "second");
  EXPECT_TRUE(changes.empty());  // only user edits report

  TextController external("outside");
  MInputProps shared;
  shared.controller = &external;
  shared.value = "ignored";
  auto input = std::make_unique<MInput>(shared);
  EXPECT_EQ(input->lineEdit()->text(), "outside");
  shared.value = "still ignored";
  input->setProps(shared);
  EXPECT_EQ(input->lineEdit()->text(), "outside");
  external.setText("changed");
  EXPECT_EQ(input->value(), "changed");
  EXPECT_EQ(input->lineEdit()->text(), "changed");
  // The input has to take its listeners off the caller's controller when it is destroyed. A
  // listener left behind would call into a deleted widget at the next setText.
  input.reset();
  EXPECT_EQ(external.listenerCount(), 0);
  EXPECT_EQ(external.text(), "changed");  // the caller's controller lives on
}

// A disabled input must refuse both ways in: a click on the box gives no focus, and a click on the
// toggle leaves the text obscured. The same object is then enabled through setProps to show that
// nothing of the disabled state sticks.
TEST(MInput, DisabledAndFocus) {
  MInputProps props;
  props.obscureText = true;
  props.obscureToggle = true;
  props.disabled = true;
  props.value = "abc";
  Shown input(props);
  EXPECT_EQ(input->stateKey(), std::optional<std::string_view>("$disabled"));
  EXPECT_EQ(hex(input->look().fill), "#E5E6EBFF");
  EXPECT_EQ(hex(input->look().text), "#C0C4CCFF");
  EXPECT_FALSE(input->lineEdit()->isEnabled());
  EXPECT_TRUE(input->lineEdit()->isReadOnly());
  QTest::mouseClick(input.input.get(), Qt::LeftButton, Qt::NoModifier, input->boxRect().center() + QPoint(0, 0));
  EXPECT_FALSE(input->lineEdit()->hasFocus());
  ObscureToggle* toggle = input->obscureToggleWidget();
  QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, toggle->rect().center());
  EXPECT_TRUE(input->isObscured());
  EXPECT_EQ(toggle->cursor().shape(), Qt::ArrowCursor);

  props.disabled = false;
  input->setProps(props);
  // A tap on the box outside the text focuses the field.
  QTest::mouseClick(input.input.get(), Qt::LeftButton, Qt::NoModifier, QPoint(4, input->boxRect().center().y()));
  EXPECT_TRUE(input->lineEdit()->hasFocus());
  EXPECT_EQ(input->stateKey(), std::optional<std::string_view>("$focus"));
  EXPECT_EQ(hex(input->look().fill), "#F1F6FBFF");  // no "$focus" layer in the table
  EXPECT_EQ(hex(input->lineEdit()->caretColor()), "#1677FFFF");
  EXPECT_EQ(input->lineEdit()->caretWidth(), 2);
}

TEST(MInput, ErrorLineLimit) {
  MInputProps props;
  props.errorText = QString("This error message is long enough to need several lines in a narrow input. ").repeated(4);
  props.errorMaxLines = 3;
  props.errorSemanticIdentifier = "login.phone.error";
  Shown input(props);
  // Asks which lines would be shown at a width of 200. The sentence is repeated four times so that
  // it needs more than three lines and the third has to end in an ellipsis.
  QStringList lines = input->errorLine()->shownLines(200);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
  EXPECT_EQ(input->errorLine()->objectName(), "login.phone.error");
  props.errorMaxLines = 0;
  input->setProps(props);
  // A limit of 0 is treated as one line, so an error text does not vanish because of it.
  EXPECT_EQ(input->errorLine()->shownLines(200).size(), 1);
}

// A screen may drop the input as soon as the text changes (the field is swapped for
// another). Typed keys travel through the window to the field, whose own key handler
// is still running when onChanged deletes the input.
TEST(MInput, OnChangedMayDeleteTheInputWhileTheUserTypes) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  // Becomes null by itself when the input is deleted, which lets the test see the deletion and
  // makes a second delete in the callback harmless.
  QPointer<MInput> input;
  QStringList seen;
  MInputProps props;
  props.onChanged = [&](const QString& text) {
    seen << text;
    // Deletes at once and not through deleteLater, so the input and its line edit are gone while
    // their key handling is still on the call stack.
    delete input.data();
  };
  input = new MInput(props);
  column->addWidget(input);
  window.resize(240, 80);
  tolm_test::showActive(window);
  input->lineEdit()->setFocus(Qt::TabFocusReason);
  // The key below is sent to the window and goes to whatever has the focus, so without this check
  // a missing focus would look like a failure of the deletion.
  ASSERT_EQ(QApplication::focusWidget(), input->lineEdit());
  QTest::keyClick(window.windowHandle(), Qt::Key_A);
  EXPECT_TRUE(input.isNull());
  EXPECT_EQ(seen, QStringList{"a"});
  // Later keys reach no stale field.
  QTest::keyClick(window.windowHandle(), Qt::Key_B);
  QApplication::processEvents();
  // processEvents does not deliver deferred deletions, so they are flushed explicitly; an object
  // that was only scheduled for deletion is really destroyed before the last check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(seen, QStringList{"a"});
}

// The same from a listener on the caller's controller (a screen that swaps the field
// when the text or the caret changes): the input must not touch itself afterwards.
TEST(MInput, AControllerListenerMayDeleteTheInputWhileTheUserTypes) {
  // Typing "c" changes the text, while Left only moves the caret back from behind "ab". Both must
  // notify the controller's listeners, and the input must survive being deleted in either path.
  const std::pair<const char*, Qt::Key> cases[] = {{"typing", Qt::Key_C}, {"caret", Qt::Key_Left}};
  for (const auto& [what, key] : cases) {
    SCOPED_TRACE(what);
    // Declared before the window, so it is destroyed after it and an input still in the window
    // could take its listeners off a live controller.
    TextController controller;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QPointer<MInput> input;
    MInputProps props;
    props.controller = &controller;
    input = new MInput(props);
    column->addWidget(input);
    window.resize(240, 80);
    tolm_test::showActive(window);
    input->lineEdit()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(input->lineEdit(), "ab");
    ASSERT_EQ(controller.text(), "ab");
    int calls = 0;
    // Added only after "ab" was typed, so the count covers the one key under test and the input is
    // not deleted too early.
    const auto id = controller.addListener([&] {
      ++calls;
      delete input.data();
    });
    QTest::keyClick(window.windowHandle(), key);
    EXPECT_TRUE(input.isNull());
    EXPECT_EQ(calls, 1);
    QTest::keyClick(window.windowHandle(), Qt::Key_D);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(calls, 1) << "later keys reach no stale field";
    // The lambda refers to locals that are destroyed before the controller, so the test takes its
    // own listener off first.
    controller.removeListener(id);
  }
}

}  // namespace
}  // namespace tolm
