// The navigation rail: taps, focus, rebuilds with a new selection, tooltips and the
// unread dot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

#include "app/shared/common/widgets/common_home_nav_bar.h"
#include "app/shared/common/widgets/nav_tooltip.h"
#include "widget_test_support.h"

namespace common {
namespace {

using D = HomeNavDestination;
using testing::settle;

// The home page: owns the selection and records every choice.
struct HomeFixture : ::testing::Test {
  QWidget window;
  QLineEdit* field = nullptr;
  CommonHomeNavBar* rail = nullptr;
  kit::Observable<int> unread{0};
  std::vector<D> chosen;
  // Like the home page: a choice becomes the rail's selection.
  bool follow = false;

  void SetUp() override {
    auto* row = new QHBoxLayout(&window);
    rail = new CommonHomeNavBar({.current = D::home,
                                 .onSelect =
                                     [this](D d) {
                                       chosen.push_back(d);
                                       if (follow) rail->setCurrent(d);
                                     },
                                 .unreadCount = &unread,
                                 .lookup = [](const QString& key) { return "T:" + key; }});
    row->addWidget(rail);
    field = new QLineEdit;
    row->addWidget(field);
    window.resize(400, 300);
    testing::showActive(&window);
  }
  void click(D d) { QTest::mouseClick(rail->item(d), Qt::LeftButton); }
};

TEST_F(HomeFixture, RailIsFortyTwoWideWithTheItemsInOrder) {
  EXPECT_EQ(rail->width(), 42);
  int lastY = -1;
  for (D d : kHomeNavDestinations) {
    HomeNavItem* item = rail->item(d);
    EXPECT_EQ(item->size(), QSize(28, 28));
    EXPECT_GT(item->y(), lastY);
    lastY = item->y();
  }
  EXPECT_EQ(rail->item(D::home)->y(), 10);
  EXPECT_EQ(rail->item(D::loginDevices)->y(), 10 + 28 + 8);
}

TEST_F(HomeFixture, TooltipsAndIdentifiersFollowTheTable) {
  const std::vector<std::tuple<D, QString, QString>> table = {
      {D::home, "T:homePage", "navigation.home.entry"},
      {D::loginDevices, "T:deviceManagement", "navigation.device.entry"},
      {D::eventNotice, "T:eventNoticeTitle", "navigation.event-notice.entry"},
      {D::moreSettings, "T:moreSettings", "navigation.settings.entry"},
  };
  for (const auto& [d, tooltip, identifier] : table) {
    HomeNavItem* item = rail->item(d);
    EXPECT_EQ(item->tooltipText(), tooltip);
    EXPECT_EQ(item->objectName(), identifier);
  }
  EXPECT_EQ(rail->item(D::home)->iconFile(), "desktop_home_selected.svg");
  EXPECT_EQ(rail->item(D::moreSettings)->iconFile(), "desktop_setting_normal.svg");
}

TEST_F(HomeFixture, HoverShowsTheTooltipAboveTheItemAtOnce) {
  HomeNavItem* item = rail->item(D::loginDevices);
  testing::hoverEnter(item);
  ASSERT_NE(item->tooltip(), nullptr);
  EXPECT_EQ(item->tooltip()->text(), "T:deviceManagement");
  EXPECT_LT(item->tooltip()->geometry().bottom(), item->mapTo(&window, QPoint(0, 0)).y());
  testing::hoverLeave(item);
  EXPECT_EQ(item->tooltip(), nullptr);
}

TEST_F(HomeFixture, TappingTheCurrentDestinationSelectsItAgain) {
  click(D::home);
  click(D::home);
  EXPECT_EQ(chosen, (std::vector<D>{D::home, D::home}));
}

TEST_F(HomeFixture, TappingAnotherDestinationSelectsItOnce) {
  click(D::eventNotice);
  EXPECT_EQ(chosen, std::vector<D>{D::eventNotice});
  // The page did not switch (it refused): a second tap on the focused item asks again.
  click(D::eventNotice);
  EXPECT_EQ(chosen, (std::vector<D>{D::eventNotice, D::eventNotice}));
}

// The rail is one Tab stop, the arrows move within it, and the keyboard's focus
// chooses at once; Enter or Space chooses the focused item again.
TEST_F(HomeFixture, KeyboardFocusChoosesAtOnceWithinOneTabStop) {
  follow = true;
  const auto stops = [&] {
    std::vector<D> tabbable;
    for (D d : kHomeNavDestinations) {
      if (rail->item(d)->focusPolicy() & Qt::TabFocus) tabbable.push_back(d);
    }
    return tabbable;
  };
  const auto keyOnFocused = [&](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
  EXPECT_EQ(stops(), std::vector<D>{D::home});
  rail->item(D::home)->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(chosen.empty()) << "Tab onto the current item chooses nothing new";
  keyOnFocused(Qt::Key_Down);
  EXPECT_TRUE(rail->item(D::loginDevices)->hasFocus());
  EXPECT_EQ(chosen, std::vector<D>{D::loginDevices});
  keyOnFocused(Qt::Key_Down);
  keyOnFocused(Qt::Key_Up);
  EXPECT_EQ(chosen, (std::vector<D>{D::loginDevices, D::eventNotice, D::loginDevices}));
  EXPECT_EQ(rail->current(), D::loginDevices);
  EXPECT_EQ(stops(), std::vector<D>{D::loginDevices});
  chosen.clear();
  keyOnFocused(Qt::Key_Return);
  keyOnFocused(Qt::Key_Space);
  EXPECT_EQ(chosen, (std::vector<D>{D::loginDevices, D::loginDevices}));
  // The arrows stay on the rail: Up from the first item goes nowhere.
  chosen.clear();
  keyOnFocused(Qt::Key_Up);
  keyOnFocused(Qt::Key_Up);
  EXPECT_TRUE(rail->item(D::home)->hasFocus());
  EXPECT_EQ(chosen, std::vector<D>{D::home});
  // Tab leaves the rail and comes back to the current item, choosing nothing.
  chosen.clear();
  keyOnFocused(Qt::Key_Tab);
  EXPECT_TRUE(field->hasFocus());
  keyOnFocused(Qt::Key_Tab);
  EXPECT_TRUE(rail->item(D::home)->hasFocus());
  EXPECT_TRUE(chosen.empty());
  // Focus handed back (a dialog closing, the window's activation) chooses nothing.
  rail->item(D::moreSettings)->setFocus(Qt::OtherFocusReason);
  rail->item(D::eventNotice)->setFocus(Qt::ActiveWindowFocusReason);
  EXPECT_TRUE(chosen.empty());
}

// The home page may refuse (a draft to keep): the focus stays where the arrow put
// it, and Enter asks again.
TEST_F(HomeFixture, ARefusedChoiceLeavesTheSelectionAndEnterAsksAgain) {
  rail->item(D::home)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(rail->item(D::home), Qt::Key_Down);
  EXPECT_EQ(chosen, std::vector<D>{D::loginDevices});
  EXPECT_EQ(rail->current(), D::home);
  EXPECT_TRUE(rail->item(D::home)->isSelected());
  QTest::keyClick(rail->item(D::loginDevices), Qt::Key_Return);
  EXPECT_EQ(chosen, (std::vector<D>{D::loginDevices, D::loginDevices}));
}

TEST_F(HomeFixture, NewSelectionMovesFocusOnlyFromTheRailOrNowhere) {
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  rail->setCurrent(D::moreSettings);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_TRUE(rail->item(D::moreSettings)->isSelected());
  EXPECT_FALSE(rail->item(D::home)->isSelected());

  click(D::moreSettings);  // focus now on the rail
  chosen.clear();
  rail->setCurrent(D::loginDevices);
  EXPECT_TRUE(rail->item(D::loginDevices)->hasFocus());
  EXPECT_TRUE(chosen.empty());  // the focus follows the selection, it does not choose again
}

TEST_F(HomeFixture, UnreadDotFollowsTheCount) {
  HomeNavItem* notices = rail->item(D::eventNotice);
  EXPECT_FALSE(notices->isDotShown());
  unread.set(1);
  EXPECT_TRUE(notices->isDotShown());
  // Top-right corner of the icon, 1 pixel outside it.
  EXPECT_EQ(notices->dot()->geometry(), QRect(notices->x() + 28 + 1 - 7, notices->y() - 1, 7, 7));
  unread.set(3);
  EXPECT_TRUE(notices->isDotShown());
  unread.set(0);
  EXPECT_FALSE(notices->isDotShown());
  EXPECT_FALSE(rail->item(D::home)->isDotShown());
}

TEST(HomeNavBar, StartsWithTheDotWhenNoticesAreAlreadyUnread) {
  kit::Observable<int> unread{2};
  CommonHomeNavBar rail({.current = D::eventNotice, .unreadCount = &unread});
  EXPECT_TRUE(rail.item(D::eventNotice)->isDotShown());
  EXPECT_EQ(rail.item(D::eventNotice)->iconFile(), "desktop_event_selected.svg");
}

}  // namespace
}  // namespace common
