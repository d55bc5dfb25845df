// The manager-address screen on the navigator against two test managers: what
// submits and what does not, the keyboard, the way back to the login page after a
// switch and what the login page hears when the screen closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "app/shared/base/app_event_bus.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/modules/config_manager/common_config_manager_widget.h"
#include "tests/app/shared/modules/login/support/sign_in_app_fixture.h"

namespace app::testing {
namespace {

using orbelan::net::GrpcInitErrorType;

// Runs the screen on the real navigator with two live managers: the base fixture's, which is
// joined first, and other, the one to switch to. Bus events are written down as strings, so a test
// can compare which came and in what order.
class ConfigManagerWidgetTest : public SignInAppFixture {
 protected:
  void SetUp() override {
    SignInAppFixture::SetUp();
    testmanager::Options options;
    options.sessionChecks = true;
    other = std::make_unique<testmanager::TestManager>(options);
    std::string error;
    ASSERT_TRUE(other->start(&error)) << error;
    // The official addresses are static state that outlives one test, so the old value is kept
    // here and put back in TearDown.
    official = OfficialManagerAddresses::current();
    // The last field points at the second test manager, so submitting the official address from
    // the pop-up joins a local server.
    OfficialManagerAddresses::set({official.legacyHost, official.currentHost, otherAddress()});
    join();
    // The order matters: history is shown newest first, so the manager in use becomes chip 0 and
    // the other one chip 1, as the tests index them.
    yarvManager->history().addConnection(otherAddress());
    yarvManager->history().addConnection(QString::fromStdString(manager->address()));
    navigator->define("/config_manager", [this](const QVariant&) {
      screen = new CommonConfigManagerWidget;
      return screen;
    });
    // The route is read when the event arrives, so "init /login" also shows that the navigator was
    // already back on the login page by then.
    subscriptions.push_back(appbase::AppEventBus::instance().on<appbase::LoginInitConfigRequestedEvent>(
        [this](const auto&) { events.push_back("init " + navigator->currentRoute().toStdString()); }));
    subscriptions.push_back(appbase::AppEventBus::instance().on<appbase::ConfigManagerExitedEvent>(
        [this](const auto&) { events.push_back("exited"); }));
  }
  void TearDown() override {
    // Subscriptions go first, because their handlers use this fixture and its navigator, which the
    // base class is about to take down. The second manager is dropped last, so it is still there
    // while the base tears down.
    subscriptions.clear();
    OfficialManagerAddresses::set(official);
    SignInAppFixture::TearDown();
    other.reset();
  }

  QString otherAddress() const { return QString::fromStdString(other->address()); }
  // "/login" with the manager-address screen pushed over it.
  void openOverLogin() {
    auto login = navigator->replaceAll("/login");
    auto config = navigator->push("/config_manager");
    loop.drain();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isMounted());
  }
  // Sends key presses instead of calling setText, because QLineEdit reports textEdited only for
  // user edits. Select all and Delete first remove the address the screen starts with.
  void type(const QString& text) {
    QLineEdit* input = screen->addressInput();
    input->setFocus();
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Delete);
    QTest::keyClicks(input, text);
  }
  // A successful switch can close the screen, which turns the QPointer null. That has to count as
  // not switching, or the wait in finishSwitch would follow a null pointer.
  bool switching() const { return screen != nullptr && screen->controller()->isSwitching.value(); }
  // Until the switch that runs now is over and the screen has acted on it. Real time
  // only: the join's stage limits run on the kit's clock, and a jump while a TLS
  // probe's handshake is still under way (not a call the test manager counts) timed
  // the probe out on a loaded machine.
  void finishSwitch() {
    pumpUntil([&] { return !switching(); }, 0s);
    // The flag drops before the screen has navigated and before bus events are delivered, so the
    // loop gets some more time.
    settle(50);
  }

  std::unique_ptr<testmanager::TestManager> other;
  OfficialManagerAddresses official;
  // Set by whichever factory built the screen last, and null again once that widget is deleted.
  QPointer<CommonConfigManagerWidget> screen;
  std::vector<kit::Subscription> subscriptions;
  std::vector<std::string> events;
};

TEST_F(ConfigManagerWidgetTest, EnterJoinsTheTypedManagerAndReturnsToTheLoginPage) {
  openOverLogin();
  EXPECT_EQ(screen->addressInput()->text(), QString::fromStdString(manager->address()));
  // Newest first.
  ASSERT_EQ(screen->historyChips().size(), 2u);
  EXPECT_EQ(screen->historyChips()[0]->accessibleName(), QString::fromStdString(manager->address()));

  // Blanks are typed around the address, yet currentAddress has to equal the bare one at the end.
  type(QStringLiteral("  ") + otherAddress() + QStringLiteral(" "));
  QTest::keyClick(screen->addressInput(), Qt::Key_Return);
  EXPECT_TRUE(switching());
  EXPECT_EQ(screen->confirmButton()->accessibleDescription(), QStringLiteral("busy"));
  EXPECT_FALSE(screen->confirmButton()->isEnabled());
  // A second Enter and a pop-up tap while switching do nothing.
  QTest::keyClick(screen->addressInput(), Qt::Key_Return);
  screen->togglePopup();
  screen->submitOfficial();
  // Toggling still opens the pop-up during a switch, but the refused submit leaves it open. An
  // accepted submit closes it, as the keyboard test checks.
  EXPECT_TRUE(screen->isPopupOpen.value());

  finishSwitch();
  EXPECT_EQ(yarvManager->currentAddress.value(), otherAddress());
  EXPECT_EQ(navigator->routeNames(), QStringList{QStringLiteral("/login")});
  // The login page is asked to reload (events arrive a turn later); no exit event.
  EXPECT_EQ(events, std::vector<std::string>{"init /login"});
}

TEST_F(ConfigManagerWidgetTest, BlanksAndAnEmptyAddressNeverJoin) {
  openOverLogin();
  int joins = 0;
  // Only changes to true add 1, so the sum is the number of joins started, even if one began and
  // ended between two checks.
  auto counting = screen->controller()->isSwitching.listen([&](bool on) { joins += on ? 1 : 0; });
  type(QStringLiteral("   "));
  EXPECT_FALSE(screen->confirmButton()->isEnabled());
  QTest::keyClick(screen->addressInput(), Qt::Key_Return);
  EXPECT_FALSE(switching());

  // Called with an empty text, the controller puts the error under the input.
  ASSERT_TRUE(await(screen->controller()->setAddress(QString())));
  EXPECT_TRUE(screen->errorLine()->isVisibleTo(screen));
  EXPECT_EQ(screen->errorLine()->text(), i18n::tr(QStringLiteral("addressEmpty")));
  // A chip fills the input without submitting, and the error stays until an edit.
  screen->historyChips()[1]->setFocus();
  QTest::keyClick(screen->historyChips()[1], Qt::Key_Space);
  EXPECT_EQ(screen->addressInput()->text(), otherAddress());
  EXPECT_EQ(screen->controller()->inputText.value(), otherAddress());
  EXPECT_FALSE(switching());
  EXPECT_TRUE(screen->errorLine()->isVisibleTo(screen));
  // The key lands behind the address the chip filled in, so the text is not blank and the button
  // is enabled while the error goes away.
  QTest::keyClick(screen->addressInput(), Qt::Key_X);
  EXPECT_FALSE(screen->errorLine()->isVisibleTo(screen));
  EXPECT_TRUE(screen->confirmButton()->isEnabled());
  EXPECT_EQ(joins, 0);
}

TEST_F(ConfigManagerWidgetTest, TabReachesChipsToggleAndPopUpAndButtonAndEachActsOnTheKeyboard) {
  openOverLogin();
  screen->addressInput()->setFocus();
  QTest::keyClick(screen->addressInput(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->historyChips()[0]);
  // Each Tab goes to the widget that really has the focus, so the walk follows the screen's own
  // tab order: both chips, the toggle, the open pop-up, then the button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->historyChips()[1]);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->moreToggle());
  QTest::keyClick(screen->moreToggle(), Qt::Key_Return);
  EXPECT_TRUE(screen->isPopupOpen.value());
  EXPECT_TRUE(screen->popup()->isVisible());
  // The pop-up sits above the toggle.
  EXPECT_LE(screen->popup()->geometry().bottom(), screen->moreToggle()->mapTo(screen, QPoint(0, 0)).y());
  EXPECT_LE(screen->popup()->width(), CommonConfigManagerWidget::kPopupMaxWidth);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->popup());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->confirmButton());

  // Space on the pop-up joins the official address.
  screen->popup()->setFocus();
  QTest::keyClick(screen->popup(), Qt::Key_Space);
  EXPECT_FALSE(screen->isPopupOpen.value());
  EXPECT_EQ(screen->addressInput()->text(), otherAddress());
  EXPECT_TRUE(switching());
  finishSwitch();
  EXPECT_EQ(yarvManager->currentAddress.value(), otherAddress());
}

// Return and then Space are tried on the button, and each has to start a join. The stack must
// still hold both routes after the failure, or there would be nothing to try again on.
TEST_F(ConfigManagerWidgetTest, AFailedJoinKeepsTheScreenAndEnterOnTheButtonTriesAgain) {
  openOverLogin();
  type(QStringLiteral("127.0.0.1:1"));
  screen->confirmButton()->setFocus();
  QTest::keyClick(screen->confirmButton(), Qt::Key_Return);
  EXPECT_TRUE(switching());
  finishSwitch();
  EXPECT_EQ(navigator->routeNames(), (QStringList{QStringLiteral("/login"), QStringLiteral("/config_manager")}));
  EXPECT_TRUE(screen->confirmButton()->isEnabled());
  EXPECT_EQ(screen->confirmButton()->accessibleDescription(), QStringLiteral("idle"));
  EXPECT_TRUE(client->useTls().value());

  // The button was disabled during the switch, and Qt takes the focus away from a widget that is
  // disabled, so it is set again.
  screen->confirmButton()->setFocus();
  QTest::keyClick(screen->confirmButton(), Qt::Key_Space);
  EXPECT_TRUE(switching());
  // Waits for the second join too, so that none is still running when TearDown starts.
  finishSwitch();
}

// No join runs here: the success action is emitted by hand, so only the navigation after it is
// tested, once for each shape of the stack.
TEST_F(ConfigManagerWidgetTest, AfterASwitchTheLoginPageComesBackByTheWayTheStackAllows) {
  struct Case {
    const char* name;
    std::function<void()> open;
    QStringList after;
  } cases[] = {
      {"the screen is the login page itself",
       [&] {
         // The login route itself builds the manager-address screen here, so the stack holds a
         // single route and there is no page to go back to.
         makeLoginPage = [&] { return screen = new CommonConfigManagerWidget; };
         auto login = navigator->replaceAll("/login");
       },
       {"/login"}},
      {"the login page is under it",
       [&] {
         auto home = navigator->replaceAll("/home");
         auto login = navigator->push("/login");
         auto config = navigator->push("/config_manager");
       },
       {"/home", "/login"}},
      {"the login page was replaced by it",
       [&] {
         auto login = navigator->replaceAll("/login");
         // replace leaves "/config_manager" alone on the stack, so "/login" has to be opened anew
         // instead of being uncovered.
         auto config = navigator->replace("/config_manager");
       },
       {"/login"}},
      {"opened from elsewhere",
       [&] {
         // The stack is /home, /login, /home, /config_manager. The login page is not directly
         // below the screen, so everything gives way to a single "/login", whereas the second case
         // keeps its "/home".
         auto home = navigator->replaceAll("/home");
         auto login = navigator->push("/login");
         auto more = navigator->push("/home");
         auto config = navigator->push("/config_manager");
       },
       {"/login"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // Cleared so that the check after opening proves this case built a screen, and does not pass
    // on the pointer of the case before. The login hook is cleared too, so later cases get the
    // usual login page.
    screen = nullptr;
    makeLoginPage = nullptr;
    c.open();
    loop.drain();
    ASSERT_NE(screen, nullptr);
    const QStringList before = navigator->routeNames();
    screen->controller()->emitUiAction(appbase::UiActionType::configManagerSwitchSuccess);
    EXPECT_TRUE(screen->hasSwitched());
    // Not before the next frame.
    EXPECT_EQ(navigator->routeNames(), before);
    settle(30);
    EXPECT_EQ(navigator->routeNames(), c.after);
    ASSERT_FALSE(events.empty());
    // rfind with position 0 matches only at the start, so this asks that the first event is the
    // reload request and not "exited".
    EXPECT_EQ(events.front().rfind("init", 0), 0u);
  }
  makeLoginPage = nullptr;
}

TEST_F(ConfigManagerWidgetTest, ClosingWithoutASwitchTellsTheLoginPageOnce) {
  openOverLogin();
  ASSERT_TRUE(navigator->pop());
  settle(30);
  EXPECT_EQ(events, std::vector<std::string>{"exited"});

  // A screen that never started says nothing.
  events.clear();
  // Never pushed on the navigator and so never mounted; destroying the widget alone must not send
  // the exit event.
  delete new CommonConfigManagerWidget;
  settle(30);
  EXPECT_TRUE(events.empty());
}

TEST_F(ConfigManagerWidgetTest, HistoryChipsWrapOntoFurtherLinesInANarrowScreen) {
  for (int i = 1; i <= 4; ++i) {
    yarvManager->history().addConnection(QStringLiteral("manager-%1.example-company.example.org:7926").arg(i));
  }
  // Narrowed before the screen opens, so the chips are laid out at this width from the start. Four
  // new addresses and the two from SetUp make the six chips.
  window->resize(300, 728);
  openOverLogin();
  const auto chips = screen->historyChips();
  ASSERT_EQ(chips.size(), 6u);
  EXPECT_EQ(chips[0]->accessibleName(), QStringLiteral("manager-4.example-company.example.org:7926"));
  int lines = 1;
  // A chip lower than the one before it starts a new line. Six chips in rows of two would add 1 at
  // the third and fifth, giving 1 + 2 = 3, the least accepted.
  for (size_t i = 1; i < chips.size(); ++i) lines += chips[i]->y() > chips[i - 1]->y() ? 1 : 0;
  EXPECT_GE(lines, 3);
  for (QWidget* chip : chips) EXPECT_LE(chip->geometry().right(), screen->width());
}

}  // namespace
}  // namespace app::testing
