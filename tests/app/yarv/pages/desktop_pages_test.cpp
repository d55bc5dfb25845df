// The desktop pages: the title bar on every page, the login width and the way
// back from the manager-address page.
#include "app/yarv/pages/desktop_pages.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/kit/locator.h"
#include "app/kit/navigator.h"
#include "app/shared/common/ui/context/app_context.h"
#include "tests/support/kit/virtual_loop.h"

namespace yarv {
namespace {

// The destructor's body runs before the members are destroyed, so work the pages left queued can
// finish while the loop still exists.
class PagesTest : public ::testing::Test {
 protected:
  ~PagesTest() override { loop.drain(); }
  testsupport::VirtualLoop loop;
};

TEST_F(PagesTest, EveryPageCarriesTheTitleBar) {
  std::vector<std::unique_ptr<QWidget>> pages;
  pages.emplace_back(new DesktopSplashPage);
  pages.emplace_back(new DesktopLoginPage);
  pages.emplace_back(new DesktopConfigManagerPage);
  pages.emplace_back(new DesktopForcedMfaPage(QVariant::fromValue(app::ForcedMfaMode::setup)));
  for (auto& page : pages) {
    SCOPED_TRACE(page->metaObject()->className());
    page->resize(384, 728);
    page->show();
    // Lets the layout settle; the geometry checks below need the final positions.
    QApplication::processEvents();
    auto* bar = page->findChild<DesktopShellBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 384, 48));
    EXPECT_NE(bar->titleBar(), nullptr);
    // QRect::right() is x plus width minus 1, so 383 is the last pixel column of a 384 px bar: the
    // button sits flush with the edge.
    EXPECT_EQ(bar->titleBar()->closeButton()->geometry().right(), 383);
  }
  pages.clear();
  loop.drain();
}

TEST_F(PagesTest, LoginContentWidthIsClamped) {
  // The width is what is available less 48, kept between 0 and 310. So 20 gives 0 and not -28, 49
  // gives 1, 200 gives 152, 358 just reaches 310, and 1100 stays at 310.
  const std::pair<int, int> cases[] = {{0, 0}, {20, 0}, {48, 0}, {49, 1}, {200, 152}, {358, 310}, {1100, 310}};
  for (const auto& [available, width] : cases)
    EXPECT_EQ(DesktopLoginPage::loginContentWidth(available), width) << available;

  DesktopLoginPage page;
  page.resize(30, 728);
  page.show();
  QApplication::processEvents();
  auto* screen = dynamic_cast<ScreenPlaceholder*>(page.screen());
  ASSERT_NE(screen, nullptr);
  // The title bar's buttons keep the page from getting that narrow.
  EXPECT_EQ(screen->contentWidth(), DesktopLoginPage::loginContentWidth(page.width()));
  page.resize(1100, 728);
  QApplication::processEvents();
  EXPECT_EQ(screen->contentWidth(), 310);
  // Comparing addresses shows that both calls return the same object, not an equal one built anew.
  const auto* first = &page.loginConfig();
  EXPECT_EQ(first, &page.loginConfig()) << "made once per page";
  EXPECT_TRUE(first->connectOnOpen && first->flag2 && !first->flag3 && first->skipInvitationAfterLogin &&
              !first->flag5 && !first->flag6);
}

TEST_F(PagesTest, ManagerAddressPageGoesBackAndCapsItsColumn) {
  QStackedWidget host;
  host.resize(1100, 728);
  kit::Navigator navigator(&host);
  // Registers pointers to two locals, which is why the last line of the test has to take them out
  // again.
  appui::setRootNavigator(&navigator, &host);
  navigator.define("/login", [](const QVariant&) { return new DesktopLoginPage; });
  navigator.define("/config_manager", [](const QVariant&) { return new DesktopConfigManagerPage; });
  host.show();
  // The login page is pushed first so that the back button has a page to return to.
  auto a = navigator.push("/login");
  auto b = navigator.push("/config_manager");
  loop.drain();
  QApplication::processEvents();
  ASSERT_EQ(navigator.currentRoute(), "/config_manager");
  auto* page = dynamic_cast<DesktopConfigManagerPage*>(navigator.currentPage());
  ASSERT_NE(page, nullptr);
  // The column stays at 350 although the window is 1100 wide.
  EXPECT_EQ(page->column()->width(), 350);
  EXPECT_EQ(page->backButton()->size(), QSize(24, 24));
  // 24 px from the left and 24 px below the 48 px title bar, so y is 72.
  EXPECT_EQ(page->backButton()->mapTo(page, QPoint(0, 0)), QPoint(24, 48 + 24));

  QTest::mouseClick(page->backButton(), Qt::LeftButton);
  loop.drain();
  EXPECT_EQ(navigator.currentRoute(), "/login");
  appui::setRootNavigator(nullptr, nullptr);
}

// A shell page with two fields in its body.
class TwoFieldPage final : public DesktopShellBaseView<appbase::CommonEmptyController> {
 public:
  // Both fields are null until getChild has built the body. Their object names are what the focus
  // test compares.
  QLineEdit* first = nullptr;
  QLineEdit* second = nullptr;

 protected:
  QWidget* getChild() override {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    first = new QLineEdit;
    first->setObjectName("first");
    second = new QLineEdit;
    second->setObjectName("second");
    column->addWidget(first);
    column->addWidget(second);
    return body;
  }
};

// The window's buttons are reached by Tab after the body, and never take the
// keyboard by themselves: not when the focused control goes, not from a Tab
// pressed while nothing has the focus.
TEST_F(PagesTest, TitleBarButtonsTakeTheFocusOnlyFromTheTabOrder) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* page = new TwoFieldPage;
  column->addWidget(page);
  window.resize(384, 300);
  window.show();
  window.activateWindow();
  // Qt gives keyboard focus within the active window, so the checks below would mean nothing
  // without this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  CustomTitleBar* bar = page->appBar()->titleBar();
  const auto focusedName = [] {
    QWidget* w = QApplication::focusWidget();
    return w == nullptr ? QString("<none>") : w->objectName();
  };

  // Starting on the last field, four Tabs make one full round: through both window buttons, then
  // the two fields, ending where it began.
  page->second->setFocus(Qt::TabFocusReason);
  QStringList round;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    round << focusedName();
  }
  EXPECT_EQ(round, QStringList({"minimize", "close", "first", "second"}));
  page->first->setFocus(Qt::TabFocusReason);
  QTest::keyClick(page->first, Qt::Key_Backtab);
  EXPECT_EQ(focusedName(), "close");
  QTest::keyClick(bar->closeButton(), Qt::Key_Backtab);
  EXPECT_EQ(focusedName(), "minimize");

  // The focused control hides (a step of the page goes): not a window button.
  page->second->setFocus(Qt::TabFocusReason);
  // Qt passes the focus on along the Tab order when the focused widget is hidden. After "second"
  // the next stop would be the minimise button, which must not get it this way.
  page->second->hide();
  EXPECT_NE(focusedName(), "minimize");
  EXPECT_NE(focusedName(), "close");
  // Now the body has no visible field left to take the focus, and the window buttons still must
  // not.
  page->first->hide();
  EXPECT_NE(focusedName(), "minimize");
  EXPECT_NE(focusedName(), "close");
  page->first->show();
  page->second->show();

  // Nothing focused: Tab at the window starts in the body.
  if (QApplication::focusWidget() != nullptr) QApplication::focusWidget()->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  QTest::keyClick(&window, Qt::Key_Tab);
  EXPECT_EQ(focusedName(), "first");

  // A click works the button without leaving the keyboard on it.
  page->second->setFocus(Qt::TabFocusReason);
  // A widget that accepts click focus takes it on the press, so the check stands between press and
  // release. It also comes before the release completes the click and triggers the button.
  QTest::mousePress(bar->minimizeButton(), Qt::LeftButton);
  EXPECT_EQ(focusedName(), "second");
  QTest::mouseRelease(bar->minimizeButton(), Qt::LeftButton);
}

TEST_F(PagesTest, ForcedMfaModeDefaultsToVerify) {
  EXPECT_EQ(DesktopForcedMfaPage::modeOf(QVariant()), app::ForcedMfaMode::verify);
  // The text "setup" does not count as the mode; a QVariant has to hold the enum itself, as in the
  // next line. Anything else tried here falls back to verify.
  EXPECT_EQ(DesktopForcedMfaPage::modeOf(QVariant("setup")), app::ForcedMfaMode::verify);
  EXPECT_EQ(DesktopForcedMfaPage::modeOf(QVariant::fromValue(app::ForcedMfaMode::setup)), app::ForcedMfaMode::setup);
  EXPECT_FALSE(DesktopForcedMfaPage::canGoBack());
}

}  // namespace
}  // namespace yarv
