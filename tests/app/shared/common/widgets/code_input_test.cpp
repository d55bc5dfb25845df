/*
 * Drives the resend countdown and the sign-in inputs around it on the fixture's virtual time, so a
 * 60 s count passes without waiting. CountDownTimerManager publishes its state as observables, the
 * resend button takes plain props, and LoginCodeInputScreen links them by handing countdown and
 * sending changes to the button. The tests change the model or send key and mouse events, then
 * read the widgets back. Observables and controllers are declared before the widgets that refer to
 * them, so they outlive them.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/shared/common/widgets/code_input/auto_create_account_tip.h"
#include "app/shared/common/widgets/code_input/common_account_input.h"
#include "app/shared/common/widgets/code_input/common_code_input.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/common/widgets/code_input/login_code_input_screen.h"
#include "app/shared/common/widgets/code_input/login_keyboard_state_guard.h"
#include "app/shared/common/widgets/code_input/resend_code_text_button.h"
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"
#include "widget_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class CountdownTest : public testing::WidgetFixture {};

TEST_F(CountdownTest, CountsWholeSecondsOnTheWallClockAndStopsAtZero) {
  CountDownTimerManager countdown;
  countdown.startCountdown(60);
  EXPECT_TRUE(countdown.isCounting.value());
  EXPECT_TRUE(countdown.hasStarted.value());
  // Virtual time stands still between the start and its first update, so the whole
  // 60 s are left (on the real clock a few microseconds pass and it shows 59).
  EXPECT_EQ(countdown.remainingSeconds.value(), 60);
  loop_.advance(1s);
  EXPECT_EQ(countdown.remainingSeconds.value(), 59);
  // Half a second changes nothing on display; the second half completes the step from 59 to 58.
  loop_.advance(500ms);
  EXPECT_EQ(countdown.remainingSeconds.value(), 59);
  loop_.advance(500ms);
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Resend (58)");

  // The window was hidden and the ticks stalled: the wall clock moved on by 30 s.
  loop_.clock().setWallTime(loop_.clock().wallNow().addSecs(30));
  // The count is worked out from the end time and not by counting ticks: 58 were left, less the 30
  // s jump and this second, gives 27.
  loop_.advance(1s);
  EXPECT_EQ(countdown.remainingSeconds.value(), 27);

  loop_.advance(26s);
  EXPECT_EQ(countdown.remainingSeconds.value(), 1);
  // Reaching zero puts the count back to 60 and clears the end time, but hasStarted stays true.
  // That flag is what makes the text "Resend" instead of "Send Code" until reset() clears it.
  loop_.advance(1s);
  EXPECT_FALSE(countdown.isCounting.value());
  EXPECT_EQ(countdown.remainingSeconds.value(), 60);
  EXPECT_FALSE(countdown.endTime().has_value());
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Resend");
  countdown.reset();
  EXPECT_FALSE(countdown.hasStarted.value());
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Send Code");
}

// A zero or negative length still marks the countdown as started, but never begins counting and
// leaves the default of 60 in place.
TEST_F(CountdownTest, StartEdgeCases) {
  for (int seconds : {0, -5}) {
    CountDownTimerManager countdown;
    countdown.startCountdown(seconds);
    EXPECT_TRUE(countdown.hasStarted.value());
    EXPECT_FALSE(countdown.isCounting.value());
    EXPECT_EQ(countdown.remainingSeconds.value(), 60);
  }
  CountDownTimerManager countdown;
  // A count above 60 runs without being shown. From 90, after 5 s and 24 s, 61 are left and the
  // text is bare; one second later "(60)" appears.
  countdown.startCountdown(90);
  EXPECT_EQ(countdown.remainingSeconds.value(), 90);
  EXPECT_FALSE(countdown.shouldShowSeconds());
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Resend");
  const auto end = countdown.endTime();
  loop_.advance(5s);
  countdown.startCountdown(10);  // running: end and count unchanged
  EXPECT_EQ(countdown.endTime(), end);
  EXPECT_EQ(countdown.remainingSeconds.value(), 85);
  loop_.advance(24s);
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Resend");  // 61 left
  loop_.advance(1s);
  EXPECT_EQ(countdown.resendButtonText("Resend", "Send Code"), "Resend (60)");
  countdown.stopCountdown();
  EXPECT_TRUE(countdown.hasStarted.value());
  loop_.advance(5s);
  EXPECT_EQ(countdown.remainingSeconds.value(), 60);  // no tick after the stop
  EXPECT_EQ(CountDownTimerManager::withSeconds("Text", 7), "Text (7)");
}

// dispose() freezes the observables: after 10 s the count is still 30 and isCounting still true,
// so neither describes a live countdown any more.
TEST_F(CountdownTest, DisposeStopsTheTicksOnly) {
  CountDownTimerManager countdown;
  countdown.startCountdown(30);
  countdown.dispose();
  loop_.advance(10s);
  EXPECT_EQ(countdown.remainingSeconds.value(), 30);
  EXPECT_TRUE(countdown.isCounting.value());
}

TEST_F(CountdownTest, ResendButtonStates) {
  int taps = 0;
  ResendCodeTextButton button({.counting = false, .seconds = 30, .loading = false, .onTap = [&] { ++taps; },
                               .text = "Resend Code"});
  button.resize(200, 32);
  button.show();
  EXPECT_EQ(button.shownText(), "Resend Code");
  EXPECT_TRUE(button.isTappable());
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(button.objectName(), "login.code.resend");

  // setProps replaces the whole set, so the callback is passed again. It is present here and still
  // not called, which shows that the counting state itself blocks the click. The object name
  // changes with the state as well.
  button.setProps({.counting = true, .seconds = 42, .loading = false, .onTap = [&] { ++taps; }, .text = "Resend Code"});
  EXPECT_EQ(button.shownText(), "Resend Code (42)");
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(button.objectName(), "login.code.countdown");
  // 75 is over the 60 s display limit, so the number is left out although the button is counting.
  button.setProps({.counting = true, .seconds = 75, .loading = false, .onTap = {}, .text = "Resend Code"});
  EXPECT_EQ(button.shownText(), "Resend Code");

  // Loading and counting are both set, and loading decides the look: the spinner takes the label's
  // place.
  button.setProps({.counting = true, .seconds = 42, .loading = true, .onTap = [&] { ++taps; }, .text = "Resend Code"});
  EXPECT_TRUE(button.spinner()->isVisible());
  EXPECT_FALSE(button.label()->isVisible());
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

// The keyboard reaches the resend text while it can be tapped, and Space or Enter taps it.
TEST_F(CountdownTest, ResendByKeyboard) {
  int taps = 0;
  const ResendCodeTextButton::Props ready{.onTap = [&] { ++taps; }, .text = "Resend Code"};
  ResendCodeTextButton button(ready);
  button.resize(200, 32);
  button.show();
  EXPECT_TRUE(button.focusPolicy() & Qt::TabFocus);
  button.setFocus(Qt::TabFocusReason);
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(&button, key);
  EXPECT_EQ(taps, 3);
  // Tries the two busy states one at a time: first counting without loading, then loading without
  // counting. The key goes straight to the button, so the button has to refuse it itself; losing
  // its Tab stop would not be enough.
  for (const bool loading : {false, true}) {
    ResendCodeTextButton::Props busy = ready;
    busy.counting = !loading;
    busy.loading = loading;
    button.setProps(busy);
    EXPECT_FALSE(button.focusPolicy() & Qt::TabFocus) << "no stop while it cannot be tapped";
    QTest::keyClick(&button, Qt::Key_Return);
    EXPECT_EQ(taps, 3);
  }
}

// The wrapper reads the observable on each call, so setting an error changes the answer for "ok"
// without wrapping again. An empty error string counts as no error, and an empty validator
// function is accepted and lets the text pass.
TEST_F(CountdownTest, FieldErrorWinsOverTheLocalValidator) {
  kit::Observable<QString> fieldError;
  const auto wrapped = wrapValidatorWithFieldError(
      fieldError, [](const QString& text) { return text.isEmpty() ? std::optional<QString>("empty") : std::nullopt; });
  EXPECT_EQ(wrapped(""), std::optional<QString>("empty"));
  EXPECT_EQ(wrapped("ok"), std::nullopt);
  fieldError.set("Account is locked");
  EXPECT_EQ(wrapped("ok"), std::optional<QString>("Account is locked"));
  fieldError.set("");
  EXPECT_EQ(wrapValidatorWithFieldError(fieldError, {})("anything"), std::nullopt);
  EXPECT_EQ(resolveInputVariant().toJson(), tolm::minput::getTolmVariant("default-input").toJson());
}

// The tip needs code sign-in and open registration, and an account that is not remembered; the
// table turns one of these off at a time.
TEST_F(CountdownTest, AutoCreateTipRuleAndRoom) {
  struct Case {
    bool code, registration, remembered, shown;
  };
  const Case cases[] = {{true, true, false, true},
                        {false, true, false, false},
                        {true, false, false, false},
                        {true, true, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(AutoCreateAccountTip::shouldShow(c.code, c.registration, c.remembered), c.shown);
  }
  kit::Observable<bool> code{true};
  kit::Observable<bool> registration{false};
  // Built without a parent and laid out afterwards, as the sign-in form does.
  auto* tip = new AutoCreateAccountTip(code, registration, false);
  QWidget form;
  auto* column = new QVBoxLayout(&form);
  // The layout makes the tip a child of the form, which then owns and deletes it.
  column->addWidget(tip);
  form.resize(320, form.sizeHint().height());
  form.show();
  // Hidden, the tip says its text neither on screen nor to a screen reader, yet keeps its room.
  const auto says = [&] {
    for (const QLabel* label : form.findChildren<QLabel*>()) {
      if (label->isVisible() && !label->text().isEmpty()) return true;
    }
    return false;
  };
  EXPECT_FALSE(tip->isShown());
  EXPECT_FALSE(says());
  // Measured while hidden and used as the reference for both later states, so that showing the tip
  // cannot push the rest of the form around.
  const QSize hidden = tip->sizeHint();
  EXPECT_GT(hidden.height(), 0);
  registration.set(true);
  EXPECT_TRUE(tip->isShown());
  EXPECT_TRUE(says());
  EXPECT_EQ(tip->sizeHint(), hidden);  // the room does not change
  code.set(false);
  EXPECT_FALSE(tip->isShown());
  EXPECT_FALSE(says());
  EXPECT_EQ(tip->sizeHint(), hidden);
  // A label shown without a parent would become a window of its own, which matters because the tip
  // was built parentless.
  EXPECT_FALSE(tip->label()->isWindow());
}

TEST_F(CountdownTest, KeyboardStateIsReadAgainOnEveryFocusGain) {
  int syncs = 0;
  // The hook is set through a free function and not on a guard object, so it stays installed until
  // replaced.
  setKeyboardStateSync([&] { ++syncs; });
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  column->addWidget(other);
  auto* guarded = new QLineEdit;
  column->addWidget(new LoginKeyboardStateGuard(guarded));
  window.show();
  QApplication::setActiveWindow(&window);
  // Focus starts on the unguarded field, so that the first move to the guarded one is a real focus
  // gain and counts from zero.
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(syncs, 0);
  guarded->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(syncs, 1);
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(syncs, 1);  // losing focus does nothing
  guarded->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(syncs, 2);
  // Clears the hook, because it refers to the local `syncs`, which ends with this test.
  setKeyboardStateSync({});
}

TEST_F(CountdownTest, AccountInputTakesDigitsOnlyAndItsPickerFallsBackToTheDefaultList) {
  tolm::TextController controller;
  kit::ObservableList<CountryCodeEntity> countries;
  kit::Observable<std::optional<CountryCodeEntity>> selected;
  CommonAccountInput input({.controller = &controller, .hintText = "Phone Number", .validator = {},
                            .countries = &countries, .selected = &selected});
  input.show();
  // An empty observable list is passed on as no list at all, which makes the picker fall back to
  // its seven default countries.
  EXPECT_FALSE(input.picker()->props().countryCodes.has_value());
  EXPECT_EQ(input.picker()->displayList().size(), 7u);
  EXPECT_EQ(input.picker()->objectName(), "account.phone.countrycode");
  // Of the 23 digits typed, the first 20 stay; the letters are dropped and take up none of that
  // room.
  QTest::keyClicks(input.input()->lineEdit(), "12ab345678901234567890123");
  EXPECT_EQ(controller.text(), "12345678901234567890");

  // Filling the list later reaches the picker through the observable, without new props for the
  // input.
  countries.assign({{"+852", "HK", "香港", "Hong Kong"}});
  EXPECT_EQ(input.picker()->displayList().size(), 1u);

  tolm::TextController code;
  CommonCodeInput codeInput({.controller = &code});
  codeInput.show();
  // Eight digits are typed and the first six are kept.
  QTest::keyClicks(codeInput.input()->lineEdit(), "12345678");
  EXPECT_EQ(code.text(), "123456");
  EXPECT_EQ(codeInput.input()->props().autofillHints, QStringList{"oneTimeCode"});
}

// The dial code in front of the number stands on the number's baseline: the lowest
// ink of "+86" and of the typed digits (no descenders in either) is the same row.
TEST_F(CountdownTest, DialCodeAndNumberShareTheirBaseline) {
  for (const int height : {40, 44, 47}) {
    SCOPED_TRACE(height);
    tolm::TextController controller("13800138000");
    kit::ObservableList<CountryCodeEntity> countries;
    kit::Observable<std::optional<CountryCodeEntity>> selected{CountryCodeEntity{"+86", "CN", "中国", "China"}};
    CommonAccountInput account({.controller = &controller, .countries = &countries, .selected = &selected});
    // Changes a copy of the current props, so everything but the height stays as
    // CommonAccountInput set it.
    tolm::MInputProps props = account.input()->props();
    props.height = height;
    account.input()->setProps(props);
    account.resize(320, 80);
    account.show();
    // Pending work has to run before the grab, or the picture could show an unfinished layout.
    loop_.drain();
    const QImage image = account.grab().toImage();
    // The lowest row of text ink inside `part`.
    const auto lowestInk = [&](QWidget* part) {
      // The rectangle is in the account widget's coordinates. They serve as pixel positions in the
      // grabbed image as long as the device pixel ratio is 1.
      const QRect area(part->mapTo(&account, QPoint(0, 0)), part->size());
      // Stays -1 when no ink is found, which the check for a positive row catches; otherwise two
      // blank areas would compare equal.
      int lowest = -1;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          // Dark grey text ink, not the blue caret.
          const QColor c = image.pixelColor(x, y);
          // Two tests are needed because a blue can be dark too: (0, 80, 230) has a grey value of
          // 75, under 110, but its red and blue differ by 230. A text grey such as (50, 50, 60)
          // passes both.
          if (qGray(c.rgb()) < 110 && std::abs(c.red() - c.blue()) < 40) lowest = y;
        }
      }
      return lowest;
    };
    QLabel* dial = nullptr;
    for (QLabel* label : account.picker()->findChildren<QLabel*>()) {
      if (label->text() == "+86") dial = label;
    }
    // Stops here if the label is missing, since lowestInk would dereference the null pointer.
    ASSERT_NE(dial, nullptr);
    const int dialBottom = lowestInk(dial);
    const int numberBottom = lowestInk(account.input()->lineEdit());
    ASSERT_GT(dialBottom, 0);
    EXPECT_EQ(dialBottom, numberBottom);
  }
}

TEST_F(CountdownTest, CodeScreenFollowsTheCountdownAndCompletesOnTheSixthDigit) {
  tolm::TextController code;
  CountDownTimerManager countdown;
  kit::Observable<bool> sending{false};
  QString completed;
  int resends = 0;
  LoginCodeInputScreen screen({.title = "Enter the code", .subtitle = "Sent to", .target = "+86 138****0000",
                               .controller = &code, .countdown = &countdown, .sending = &sending, .onBack = {},
                               .onCompleted = [&](const QString& c) { completed = c; },
                               .onResend = [&] { ++resends; }});
  screen.show();
  EXPECT_EQ(screen.objectName(), "login.code.module");
  EXPECT_FALSE(screen.resendButton()->props().counting);
  // Started on the manager and not through the screen, so the button can only learn of it from the
  // observables.
  countdown.startCountdown(60);
  EXPECT_TRUE(screen.resendButton()->props().counting);
  loop_.advance(3s);
  EXPECT_EQ(screen.resendButton()->props().seconds, 57);
  EXPECT_EQ(screen.resendButton()->objectName(), "login.code.countdown");
  // The countdown is still running, so the button now has counting and loading set together.
  sending.set(true);
  EXPECT_TRUE(screen.resendButton()->props().loading);
  auto* field = screen.codeInput()->findChild<QLineEdit*>("mcodeinput-field");
  ASSERT_NE(field, nullptr);
  // Five digits must not complete the code; the sixth triggers the callback with the whole text
  // and no Enter key.
  QTest::keyClicks(field, "12345");
  EXPECT_TRUE(completed.isEmpty());
  QTest::keyClicks(field, "6");
  EXPECT_EQ(completed, "123456");
}

}  // namespace
}  // namespace app
