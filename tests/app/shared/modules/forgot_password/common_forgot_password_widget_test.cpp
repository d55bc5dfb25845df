// The recovery screen offscreen, used as a person would (typing, clicks, Enter and
// Escape), standalone and embedded; and end to end from the sign-in screen against
// the test manager's sign-in book.
#include "app/shared/modules/forgot_password/common_forgot_password_widget.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/minput/elided_text.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/widgets/code_input/count_down_timer_manager.h"
#include "app/shared/modules/login/common_login_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"
#include "tests/app/shared/net/login/login_language.h"
#include "tests/app/shared/net/support/app_log_capture.h"

namespace app::testing {
namespace {

using testmanager::BookAccount;
using testmanager::Reply;
using testmanager::SignInBook;

// Finds a named widget below root that is visible now; root itself is not considered. Hidden ones
// are passed over, so a name left on content that is no longer shown does not match. Gives null
// when there is none.
QWidget* byId(QWidget* root, const QString& id) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->objectName() == id && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Gathers what a person could read: labels first, then ElidedText widgets, each only if visible
// and not empty. The order follows the widget kind, not the place on the screen.
std::vector<QString> texts(QWidget* root) {
  std::vector<QString> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) out.push_back(label->text());
  }
  for (auto* widget : root->findChildren<QWidget*>()) {
    auto* line = dynamic_cast<tolm::ElidedText*>(widget);
    if (line != nullptr && line->isVisible() && !line->text().isEmpty()) out.push_back(line->text());
  }
  return out;
}

// Matches a part of a shown text, so the expectation may be shorter than the line on the screen.
// An empty text matches as soon as anything is shown.
bool showsText(QWidget* root, const QString& text) {
  for (const QString& shown : texts(root)) {
    if (shown.contains(text)) return true;
  }
  return false;
}

// Mounts the screen in a host window of its own and drives it with key and mouse events through
// QTest. join() is left to the tests: those that mount() call it, while the ones that go through
// the sign-in page do not.
class ForgotPasswordScreenTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    SignInAppFixture::SetUp();
    BookAccount ada;
    ada.id = "acct-ada";
    ada.email = "ada@example.com";
    ada.phoneCountryCode = "86";
    ada.phoneNumber = "13800138000";
    ada.username = "ada";
    ada.password = "secret-1";
    book->addAccount(ada);
    pb::User::Info info;
    info.set_accountid("acct-ada");
    manager->on("UserGet").reply(Reply::answer(info));
  }
  void TearDown() override {
    delete host;
    host = nullptr;
    SignInAppFixture::TearDown();
  }

  // A recovery screen in its own window, as the sign-in screen or the account dialog hosts it.
  CommonForgotPasswordWidget* mount(CommonForgotPasswordConfig config, std::optional<ForgotPasswordPrefillData> prefill = {},
                                    int width = 384) {
    // A second mount() in a test first destroys the previous window with its screen, so pointers
    // from the earlier mount must not be used any more.
    delete host;
    host = new QWidget;
    host->resize(width, 728);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(16, 0, 16, 0);
    CommonForgotPasswordWidgetProps props;
    props.config = std::move(config);
    props.prefill = std::move(prefill);
    props.onDone = [this] { ++done; };
    props.onClose = [this] { ++closed; };
    auto* widget = new CommonForgotPasswordWidget(std::move(props));
    layout->addWidget(widget);
    host->show();
    settle(50);
    return widget;
  }
  // Waits before it looks, because a step rebuilds its content after a change. For the same reason
  // a found pointer holds only until the next rebuild, so look a name up again rather than keep
  // the widget.
  QWidget* find(const QString& id) {
    settle(30);
    return byId(host, id);
  }
  void click(const QString& id) {
    QWidget* target = find(id);
    ASSERT_NE(target, nullptr) << id.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  }
  // The first button of a button set.
  void clickButton(const QString& setName, int index = 0) {
    // The buttons are taken to be the visible children that can have the focus, in the order of
    // findChildren, and index counts in that list from 0. A negative index becomes a huge size_t
    // and fails the range check as well.
    auto* set = find(setName);
    ASSERT_NE(set, nullptr) << setName.toStdString();
    std::vector<QWidget*> items;
    for (QWidget* child : set->findChildren<QWidget*>()) {
      if (child->focusPolicy() != Qt::NoFocus && child->isVisible()) items.push_back(child);
    }
    ASSERT_LT(static_cast<std::size_t>(index), items.size());
    QTest::mouseClick(items[static_cast<std::size_t>(index)], Qt::LeftButton, {},
                      items[static_cast<std::size_t>(index)]->rect().center());
    settle(30);
  }
  // Selects all and presses Backspace first, so the text replaces what was there and an empty text
  // leaves the field empty. With enter set, Return goes to the same field before the events
  // settle.
  void type(const QString& id, const QString& text, bool enter = false) {
    auto* edit = qobject_cast<QLineEdit*>(find(id));
    ASSERT_NE(edit, nullptr) << id.toStdString();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    if (enter) QTest::keyClick(edit, Qt::Key_Return);
    settle(30);
  }
  // Types into the first line edit found inside the cells. Nothing is cleared first, so the digits
  // are added to those already there.
  void typeCode(const QString& code) {
    QWidget* cells = find("forgot-code");
    ASSERT_NE(cells, nullptr);
    QLineEdit* field = cells->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, code);
    settle(30);
  }
  void escape() {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused != nullptr ? focused : host, Qt::Key_Escape);
    settle(30);
  }
  // If neither flag is raised yet, the condition holds at once, so this belongs after the action
  // that starts the call. The final settle lets the view follow the controller's new state.
  void waitIdle(CommonForgotPasswordController& c) {
    pumpUntil([&] { return !c.requesting.value() && !c.submitting.value(); }, 0ms);
    settle(50);
  }
  static CommonForgotPasswordConfig standalone() { return {}; }

  LoginLanguage language{QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedStates)};
  QWidget* host = nullptr;
  int done = 0;
  int closed = 0;
};

// Each row leaves an input that must be stopped before the manager is asked: its error shows and
// AuthPasswordFlowInit stays at zero calls. A user name made of blanks counts as empty.
TEST_F(ForgotPasswordScreenTest, TheIdentifierIsCheckedBeforeAnythingIsSent) {
  join();
  auto* screen = mount(standalone());
  struct Case {
    const char* name;
    int tab;
    QString text;
    QString errorKey;
  };
  const std::vector<Case> cases = {
      {"empty e-mail", 0, "", "enterEmail"},
      {"bad e-mail", 0, "ada@", "enterCorrectEmail"},
      {"empty phone", 1, "", "enterPhoneNumber"},
      {"bad phone", 1, "12345", "enterCorrectPhone"},
      {"empty user name", 2, "  ", "enterUsername"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen->controller()->changeIdentifierTab(c.tab);
    settle(50);
    QString name;
    for (auto* candidate : host->findChildren<QLineEdit*>()) {
      if (candidate->isVisible() && candidate->objectName().startsWith("forgot-account-")) name = candidate->objectName();
    }
    ASSERT_FALSE(name.isEmpty());
    type(name, c.text, /*enter=*/true);
    EXPECT_TRUE(showsText(host, i18n::tr(c.errorKey))) << c.errorKey.toStdString();
    EXPECT_EQ(manager->callCount("AuthPasswordFlowInit"), 0u);
    // Typing clears the error.
    auto* edit = qobject_cast<QLineEdit*>(find(name));
    ASSERT_NE(edit, nullptr);
    // An edit is enough to drop the error, even if the text is no better for it: ada@ turns into
    // ada@1.
    QTest::keyClicks(edit, "1");
    settle(50);
    EXPECT_FALSE(showsText(host, i18n::tr(c.errorKey)));
  }
  // The user-name tab says "Next", the others "Send Code".
  auto buttonText = [&] {
    auto* set = dynamic_cast<tolm::MButtonSet*>(find("forgot-main-button"));
    return set ? QString::fromStdString(set->props().data.at(0).text) : QString();
  };
  EXPECT_EQ(buttonText(), i18n::tr("nextStep"));
  screen->controller()->changeIdentifierTab(0);
  settle(50);
  EXPECT_EQ(buttonText(), i18n::tr("getCode"));
}

TEST_F(ForgotPasswordScreenTest, CodesBeforeASendAreRefusedAndEachChannelKeepsItsCountdown) {
  join();
  auto* screen = mount(standalone());
  auto& c = *screen->controller();
  c.changeIdentifierTab(2);
  settle(50);
  type("forgot-account-0", "ada", /*enter=*/true);
  waitIdle(c);
  ASSERT_EQ(c.step.value(), ForgotPasswordStep::code);
  ASSERT_TRUE(c.chooseChannel);
  // Typing before any code went out empties the cells.
  typeCode("1");
  // A single digit is enough to bring the message; the field is then read again and must be empty,
  // so the digit is not kept for a later code.
  EXPECT_TRUE(showsText(host, i18n::tr("sendCodeBeforeVerify")));
  auto* field = find("forgot-code")->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->text().isEmpty());

  auto sendLabel = [&] {
    auto* set = dynamic_cast<tolm::MButtonSet*>(find("forgot-send"));
    return set ? QString::fromStdString(set->props().data.back().text) : QString();
  };
  EXPECT_EQ(sendLabel(), i18n::tr("getCode"));
  clickButton("forgot-send");
  waitIdle(c);
  EXPECT_EQ(sendLabel(), i18n::tr("resendShort") + " (60)");
  loop.advance(10s);
  settle(50);
  EXPECT_EQ(sendLabel(), i18n::tr("resendShort") + " (50)");
  c.changeCodeChannel(1);  // phone: its own countdown, not started
  settle(50);
  EXPECT_EQ(sendLabel(), i18n::tr("getCode"));
  // The masked form keeps the first three and the last four digits: 13800138000 is shown as
  // 138****8000 after the country code.
  EXPECT_TRUE(showsText(host, "+86 138****8000"));
}

// Runs the same steps in three layouts. The account dialog has fixed names such as
// account.recovery.code.input and a confirm button that is disabled while the fields are empty; a
// dialog with another prefix shares the button rule and the prefixed names but not the fixed ones.
TEST_F(ForgotPasswordScreenTest, TheConfirmButtonAndIdentifiersFollowTheLayout) {
  join();
  struct Case {
    const char* name;
    CommonForgotPasswordConfig config;
    bool disabledWhileEmpty;
    bool fixedIds;
    bool codeIds;
  };
  const auto session = await(requestPasswordFlowSession({.accountId = std::string("acct-ada")}));
  ASSERT_TRUE(session && session->session);
  CommonForgotPasswordConfig otherPrefix = CommonForgotPasswordConfig::accountDialog(*session->session);
  otherPrefix.semanticIdPrefix = QStringLiteral("settings.reset");
  const std::vector<Case> cases = {
      {"sign-in screen", standalone(), false, false, false},
      {"account dialog", CommonForgotPasswordConfig::accountDialog(*session->session), true, true, true},
      {"another prefix", otherPrefix, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* screen = mount(c.config);
    auto& controller = *screen->controller();
    // The sign-in row has to give an identifier first, and its e-mail tab sends the code by
    // itself. The dialog rows start at the code step with two channels and must ask for the code.
    if (!c.config.initialSession) {
      type("forgot-account-0", "ada@example.com", true);
      waitIdle(controller);
    } else {
      settle(100);
      EXPECT_EQ(controller.step.value(), ForgotPasswordStep::code);
      EXPECT_EQ(find(QString(c.config.semanticIdPrefix.value()) + ".method.module") != nullptr, c.codeIds);
      clickButton("forgot-send", 1);
      waitIdle(controller);
    }
    EXPECT_EQ(find("account.recovery.code.input") != nullptr, c.fixedIds);
    typeCode(QString::fromStdString(*book->lastCode("ada@example.com")));
    waitIdle(controller);
    ASSERT_EQ(controller.step.value(), ForgotPasswordStep::newPassword);
    settle(50);
    auto confirmStatus = [&] {
      auto* set = dynamic_cast<tolm::MButtonSet*>(find("forgot-confirm"));
      // loading is returned when the set is not found: it is neither of the two statuses compared
      // below, so the later check for normal fails if the button is not there.
      return set ? set->props().data.back().status : tolm::MButtonStatus::loading;
    };
    EXPECT_EQ(confirmStatus() == tolm::MButtonStatus::disabled, c.disabledWhileEmpty);
    EXPECT_EQ(find("account.password.new.input") != nullptr, c.fixedIds);
    const QString newName = c.fixedIds ? "account.password.new.input" : "forgot-new-password";
    const QString confirmName = c.fixedIds ? "account.password.confirm.input" : "forgot-confirm-password";
    // Two faults at once: the first text breaks the password rule, and the second differs from it
    // in the last character, so both errors must show together. The button is normal all the same,
    // as filled fields are enough for it.
    type(newName, "abc 123");
    type(confirmName, "abc 124");
    EXPECT_EQ(confirmStatus(), tolm::MButtonStatus::normal);
    auto* edit = qobject_cast<QLineEdit*>(find(confirmName));
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    settle(50);
    EXPECT_TRUE(showsText(host, i18n::tr("passwordError")));
    EXPECT_TRUE(showsText(host, i18n::tr("confirmPasswordError")));
    EXPECT_EQ(manager->callCount("AuthPasswordFlowComplete"), 0u);
    // Escape leaves the new-password step for the identifier step, or closes the dialog.
    const int closedBefore = closed;
    // In either layout this first Escape brings the controller to the main step. The sign-in row
    // presses it once more to see the screen close; closed grows over the rows, hence the
    // comparison with closedBefore.
    escape();
    if (c.config.initialSession) {
      EXPECT_EQ(controller.step.value(), ForgotPasswordStep::main);
    } else {
      EXPECT_EQ(controller.step.value(), ForgotPasswordStep::main);
      escape();
      EXPECT_EQ(closed, closedBefore + 1);
    }
    manager->clearCalls();
  }
}

// Walks the whole way inside the sign-in page: e-mail typed there, recovery opened from the
// password form, code, new password, countdown, back to sign-in. It then checks the calls the
// manager recorded, what the log holds, and which password still works.
TEST_F(ForgotPasswordScreenTest, ForgotPasswordFromTheSignInScreenEndToEnd) {
  testsupport::AppLogCapture capture{loop};
  CommonLoginWidget* view = nullptr;
  makeLoginPage = [&] {
    view = new CommonLoginWidget(CommonLoginWidgetProps{});
    return view;
  };
  auto shown = navigator->push("/login");
  pumpUntil([&] { return view && view->controller() &&
                         view->controller()->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
  ASSERT_TRUE(view && view->controller());
  // Without the agreement the link would bring up the privacy dialog first, which a later test
  // covers.
  view->controller()->toggleAgree(true);
  settle(50);
  manager->clearCalls();
  host = nullptr;
  // The screen lives in the fixture's window here and not in host, so find(), type() and click()
  // cannot reach it; these three lambdas do the same work on window.
  auto inWindow = [&](const QString& id) {
    settle(30);
    return byId(window.get(), id);
  };
  auto typeIn = [&](const QString& id, const QString& text, bool enter) {
    auto* edit = qobject_cast<QLineEdit*>(inWindow(id));
    ASSERT_NE(edit, nullptr) << id.toStdString();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    if (enter) QTest::keyClick(edit, Qt::Key_Return);
    settle(30);
  };
  auto clickIn = [&](const QString& id) {
    QWidget* target = inWindow(id);
    ASSERT_NE(target, nullptr) << id.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle(30);
  };

  typeIn("login.email.input", "ada@example.com", false);
  clickIn("login.mode.toggle");
  clickIn("login.password.forgot");
  pumpUntil([&] { return view->recoveryController() != nullptr; }, 0ms);
  settle(50);
  auto* recovery = view->recoveryController();
  ASSERT_NE(recovery, nullptr);
  EXPECT_EQ(recovery->identifierTab.value(), 0);
  auto* field = qobject_cast<QLineEdit*>(inWindow("forgot-account-0"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "ada@example.com");
  QTest::keyClick(field, Qt::Key_Return);
  pumpUntil([&] { return recovery->step.value() == ForgotPasswordStep::code && !recovery->requesting.value(); }, 0ms);
  const auto code = book->lastCode("ada@example.com");
  ASSERT_TRUE(code);
  QWidget* cells = inWindow("forgot-code-field");
  ASSERT_NE(cells, nullptr);
  cells->setFocus();
  // The last digit submits by itself: no Enter and no click follow, and the step still moves on.
  QTest::keyClicks(cells, QString::fromStdString(*code));
  pumpUntil([&] { return recovery->step.value() == ForgotPasswordStep::newPassword; }, 0ms);
  settle(50);
  typeIn("forgot-new-password", "Fresh.pass-1", false);
  typeIn("forgot-confirm-password", "Fresh.pass-1", true);
  pumpUntil([&] { return recovery->step.value() == ForgotPasswordStep::success; }, 0ms);
  settle(50);
  auto seconds = [&] {
    auto* label = qobject_cast<QLabel*>(inWindow("forgot-success-seconds"));
    return label ? label->text() : QString();
  };
  std::vector<QString> shownSeconds{seconds()};
  // Two seconds take the text from 3 over 2 to 1. The third second, advanced after the comparison,
  // ends the wait and returns the page to its login step.
  for (int i = 0; i < 2; ++i) {
    loop.advance(1s);
    settle(30);
    shownSeconds.push_back(seconds());
  }
  EXPECT_EQ(shownSeconds, (std::vector<QString>{"Return to Login page in 3 seconds", "Return to Login page in 2 seconds",
                                                "Return to Login page in 1 seconds"}));
  loop.advance(1s);
  settle(50);
  EXPECT_EQ(view->controller()->step.value(), LoginStep::login);
  EXPECT_NE(inWindow("login.email.input"), nullptr);
  EXPECT_FALSE(view->controller()->forgotPasswordPrefill);

  // What the manager saw, in order, none signed.
  std::vector<std::string> rpcs;
  // rfind with position 0 matches at the start only, so it tests for the prefix. Calls outside the
  // password flow stay out of the list but are still checked to carry no authorization.
  for (const auto& call : manager->calls()) {
    if (call.rpc.rfind("AuthPasswordFlow", 0) == 0) rpcs.push_back(call.rpc);
    EXPECT_FALSE(call.authorization()) << call.rpc;
  }
  EXPECT_EQ(rpcs, (std::vector<std::string>{"AuthPasswordFlowInit", "AuthPasswordFlowSendCode",
                                            "AuthPasswordFlowVerify", "AuthPasswordFlowComplete"}));
  EXPECT_EQ(manager->calls("AuthPasswordFlowInit")[0].request<pb::Auth::PasswordFlowInitReq>().email(), "ada@example.com");
  EXPECT_EQ(manager->calls("AuthPasswordFlowSendCode")[0].request<pb::Auth::PasswordFlowSendCodeReq>().method(), 2);
  EXPECT_EQ(manager->calls("AuthPasswordFlowVerify")[0].request<pb::Auth::PasswordFlowVerifyReq>().code(), *code);
  EXPECT_EQ(manager->calls("AuthPasswordFlowComplete")[0].request<pb::Auth::PasswordFlowCompleteReq>().newpassword(),
            "Fresh.pass-1");
  // Changing the password is no sign-in: no token may be stored or issued until the login at the
  // end.
  EXPECT_TRUE(UserLoginStorage::getAccessToken().isEmpty());
  EXPECT_TRUE(book->issuedTokens().empty());
  EXPECT_FALSE(capture.contains(*code));
  EXPECT_FALSE(capture.contains("Fresh.pass-1"));

  // The old password is refused, the new one signs in.
  view->controller()->tabIndex.set(0);
  view->controller()->isCodeLogin.set(false);
  auto old = await(view->controller()->requestLogin("ada@example.com", "secret-1"));
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->message);
  EXPECT_TRUE(book->issuedTokens().empty());
  // The second attempt follows the refused one at once, so what the debouncer may still hold from
  // it is cancelled first.
  view->controller()->submitDebouncer.cancel();
  auto fresh = await(view->controller()->requestLogin("ada@example.com", "Fresh.pass-1"));
  pumpUntil([&] { return navigator->currentRoute() == "/home"; }, 0ms);
  EXPECT_EQ(book->issuedTokens().size(), 1u);
}

// A step replaces its content with a deferred deletion; the screen may go before that
// deletion runs (the sign-in screen closes it, the window goes). The old content's
// inputs still listen to the step's text holders then, which go with the step.
TEST_F(ForgotPasswordScreenTest, TheScreenMayGoRightAfterAStepRebuilt) {
  join();
  const ForgotPasswordStep steps[] = {ForgotPasswordStep::main, ForgotPasswordStep::code,
                                      ForgotPasswordStep::newPassword};
  for (const ForgotPasswordStep at : steps) {
    SCOPED_TRACE(static_cast<int>(at));
    auto* screen = mount(standalone());
    auto& c = *screen->controller();
    if (at != ForgotPasswordStep::main) {
      type("forgot-account-0", "ada@example.com", /*enter=*/true);
      waitIdle(c);
      ASSERT_EQ(c.step.value(), ForgotPasswordStep::code);
    }
    if (at == ForgotPasswordStep::newPassword) {
      if (!book->lastCode("ada@example.com")) clickButton("forgot-send");
      waitIdle(c);
      const auto code = book->lastCode("ada@example.com");
      ASSERT_TRUE(code);
      QWidget* cells = find("forgot-code-field");
      ASSERT_NE(cells, nullptr);
      cells->setFocus();
      QTest::keyClicks(cells, QString::fromStdString(*code));
      pumpUntil([&] { return c.step.value() == ForgotPasswordStep::newPassword; }, 0ms);
      settle(50);
    }
    ASSERT_EQ(c.step.value(), at);
    // findChildren also finds hidden inputs, which matters because the replaced content has to be
    // counted whether or not it is shown.
    const auto inputs = [&] {
      return host->findChildren<tolm::MInput*>().size() + host->findChildren<tolm::MCodeInput*>().size();
    };
    const auto before = inputs();
    ASSERT_GT(before, 0u);
    // Something the step watches changes: the rebuild runs, the old content's deletion waits.
    auto& watched = at == ForgotPasswordStep::newPassword ? c.submitting : c.requesting;
    watched.set(!watched.value());
    // Delivers posted events but leaves deferred deletions waiting, since Qt runs those only once
    // control returns to an event loop. Letting a loop run here would delete the old content and
    // take away the state under test.
    QCoreApplication::sendPostedEvents();
    ASSERT_GT(inputs(), before) << "the old content is still there";
    // Old and new inputs both go with the host while the deletion of the old ones is still queued;
    // the drain afterwards runs what is left and must not touch anything that went with the
    // window.
    delete host;
    host = nullptr;
    loop.drain();
  }
}

// First checks which text becomes the prefill, row by row and without opening the recovery, then
// opens it once to see the agreement come before the step, and after that the tab order and
// Escape.
TEST_F(ForgotPasswordScreenTest, TheSignInScreenHandsOverWhatWasTypedBehindTheAgreement) {
  CommonLoginWidget* view = nullptr;
  makeLoginPage = [&] {
    view = new CommonLoginWidget(CommonLoginWidgetProps{});
    return view;
  };
  auto shown = navigator->push("/login");
  pumpUntil([&] { return view && view->controller() &&
                         view->controller()->loginMethodsStatus.value() == LoginMethodsStatus::ready; }, 0ms);
  ASSERT_TRUE(view && view->controller());
  CommonLoginController& c = *view->controller();
  struct Case {
    const char* name;
    int tab;  // main tab: 0 e-mail, 1 phone; -1 the user-name form
    QString typed;
    QString fallback;  // null: none given
    std::optional<QString> account;  // none: no prefill
    bool isPhone;
    bool isUsername;
  };
  // A null fallback means that the typed text counts. One that is not null wins over the main
  // form's field and is taken as a user name, trimmed: " ada " gives ada although an e-mail
  // address was typed. If nothing but blanks is left, there is no prefill. In the user-name form
  // the fallback has no effect.
  const std::vector<Case> cases = {
      {"e-mail typed", 0, " ada@example.com ", QString(), "ada@example.com", false, false},
      {"nothing typed", 0, "", QString(), std::nullopt, false, false},
      {"phone typed", 1, "13800138000", QString(), "13800138000", true, false},
      {"a fallback is a user name", 0, "ada@example.com", " ada ", "ada", false, true},
      {"a blank fallback gives none", 0, "ada@example.com", " ", std::nullopt, false, false},
      {"the user-name form reads its own field", -1, "bob", "ignored", "bob", false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.tab < 0) {
      view->switchToAccountPwdLogin();
      settle(50);
      view->usernameController().setText(k.typed);
    } else {
      view->handleLoginInitConfig();
      settle(50);
      view->handleMainTabChanged(k.tab);
      settle(50);
      (k.tab == 1 ? view->phoneController() : view->emailController()).setText(k.typed);
    }
    const auto prefill = view->buildForgotPasswordPrefill(k.fallback);
    ASSERT_EQ(prefill.has_value(), k.account.has_value());
    if (!prefill) continue;
    EXPECT_EQ(prefill->account, *k.account);
    EXPECT_EQ(prefill->isPhone, k.isPhone);
    EXPECT_EQ(prefill->isUsername, k.isUsername);
    // The dial code goes along with a phone number only. It and the country come from the sign-in
    // controller, so the recovery can open with the same country.
    EXPECT_EQ(prefill->dialCode.has_value(), k.isPhone);
    if (k.isPhone) {
      EXPECT_EQ(*prefill->dialCode, c.dialCode.value());
      EXPECT_EQ(*prefill->isoCode, c.isoCode);
    }
  }

  // Not yet agreed: the privacy dialog comes first, the step follows the agreement.
  int dialogs = 0;
  c.uiActionBus().intercept(appbase::UiActionType::loginShowPrivacyDialog,
                            [&](const QVariant&, const QVariant&, const QVariant&) {
                              ++dialogs;
                              return true;
                            });
  view->handleLoginInitConfig();
  settle(50);
  view->emailController().setText("ada@example.com");
  view->requestForgotPassword(QString());
  settle(50);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(c.step.value(), LoginStep::login);
  ASSERT_TRUE(await(c.onPrivacyDialogAgreed()));
  settle(50);
  EXPECT_EQ(c.step.value(), LoginStep::forgotPassword);
  ASSERT_TRUE(c.forgotPasswordPrefill);
  EXPECT_EQ(c.forgotPasswordPrefill->account, "ada@example.com");
  ASSERT_NE(view->recoveryController(), nullptr);
  EXPECT_EQ(view->recoveryController()->account, "ada@example.com");

  // Tab walks the recovery's controls in reading order; Escape leaves it.
  QWidget* back = byId(window.get(), "forgot-back");
  ASSERT_NE(back, nullptr);
  back->setFocus();
  std::vector<QString> order;
  for (int i = 0; i < 6; ++i) {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused, Qt::Key_Tab);
    focused = QApplication::focusWidget();
    QString name = focused ? focused->objectName() : QString();
    // The focus may sit on an inner widget without a name, so the nearest named parent is recorded
    // for it.
    for (QWidget* w = focused; w != nullptr && name.isEmpty(); w = w->parentWidget()) name = w->objectName();
    order.push_back(name);
  }
  // Back, the identifier tabs, the field, the button; then round again to back.
  const std::vector<QString> expected = {"mtabs-row", "forgot-account-0", "forgot.main.submit"};
  // The first three stops are exact. Of the three after them it is only required that back comes
  // round again, so an extra stop in between is allowed.
  EXPECT_EQ(std::vector<QString>(order.begin(), order.begin() + 3), expected);
  EXPECT_NE(std::find(order.begin() + 3, order.end(), QString("forgot-back")), order.end());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle(50);
  EXPECT_EQ(c.step.value(), LoginStep::login);
  EXPECT_FALSE(c.forgotPasswordPrefill);
}

}  // namespace
}  // namespace app::testing
