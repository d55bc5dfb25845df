// The Qt menu of the tray, offscreen: persistent rows keep it open, the close
// marker closes it, the keyboard moves and acts, the switch reports its key.
#include "app/yarv/tray/qt_tray_facility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace yarv {
namespace {

// Drives a TrayMenuView with simulated clicks and keys and checks what it reports and whether it
// stays on screen. The fixture fills the view with four rows and records each report in `clicks`,
// adding "+own" when the callback's second argument is true. Tests reach row widgets by action
// index, so the order of the rows matters. Opening a menu is followed by a round of event
// processing before the checks. The later tests call setRows again to compare an update in place
// with a rebuild.
TrayRow row(int id, QString key, QString type, QString label, QString toolTip = {}, bool disabled = false) {
  TrayRow r;
  r.id = id;
  r.key = std::move(key);
  r.type = std::move(type);
  r.label = std::move(label);
  r.toolTip = std::move(toolTip);
  r.disabled = disabled;
  return r;
}

class TrayMenuViewTest : public ::testing::Test {
 protected:
  TrayMenuViewTest() {
    // `+` binds tighter than `<<`, so key and suffix become one entry: "network_a" with own true
    // is stored as "network_a+own".
    view.onRow = [this](const TrayRow& r, bool own) { clicks << r.key + (own ? "+own" : ""); };
    TrayRow nodes = row(3, "node_selection", "valueSubmenu", "Tokyo");
    // QChar(0x1F) separates the parts packed into one label, here "Tokyo", "38 ms" and "normal".
    nodes.submenu = {row(4, "node_n1_a", "persistentCheckbox", QString("Tokyo") + QChar(0x1F) + "38 ms" + QChar(0x1F) + "normal"),
                     row(5, "node_n1_b", "persistentCheckbox", "Paris", "trayCloseMenuOnClick")};
    // The header row is itself disabled, yet its switch can act. The third flag in the traySwitch
    // text is the one later tests turn to false to make the switch unusable.
    view.setRows({row(1, "system_proxy", "statusHeader", "Connected", "traySwitch:true:true:true:normal", true),
                  row(2, "network_a", "persistentCheckbox", "Office"), nodes, row(6, "open_main", "normal", "Open")});
  }
  // The cast is unchecked, so the index must belong to a row that is built as a QWidgetAction.
  QWidget* widgetOf(QMenu* menu, int index) {
    return static_cast<QWidgetAction*>(menu->actions().at(index))->defaultWidget();
  }
  TrayMenuView view;
  QStringList clicks;
};

TEST_F(TrayMenuViewTest, PersistentRowsKeepTheMenuOpenAndTheMarkerClosesIt) {
  // popup() returns at once, unlike exec(), which leaves the test free to send events to the open
  // menu.
  view.popup(QPoint(0, 0));
  QApplication::processEvents();
  QWidget* network = widgetOf(&view, 1);
  QTest::mouseClick(network, Qt::LeftButton);
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(clicks, QStringList({"network_a+own"}));

  QMenu* nodes = view.actions().at(2)->menu();
  ASSERT_NE(nodes, nullptr);
  nodes->popup(QPoint(0, 0));
  QApplication::processEvents();
  QTest::mouseClick(widgetOf(nodes, 1), Qt::LeftButton);
  EXPECT_EQ(clicks.last(), "node_n1_b+own");
  QApplication::processEvents();
  EXPECT_FALSE(view.isVisible()) << "trayCloseMenuOnClick closes the menu";
}

TEST_F(TrayMenuViewTest, KeyboardActsOnRowsAndTheSwitchReportsItsKey) {
  view.popup(QPoint(0, 0));
  QApplication::processEvents();
  QWidget* network = widgetOf(&view, 1);
  network->setFocus(Qt::TabFocusReason);
  QTest::keyClick(network, Qt::Key_Return);
  QTest::keyClick(network, Qt::Key_Space);
  EXPECT_EQ(clicks, QStringList({"network_a+own", "network_a+own"}));
  EXPECT_TRUE(view.isVisible());

  auto* header = widgetOf(&view, 0);
  auto* toggle = header->findChild<QAbstractButton*>();
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
  // No "+own" here: the switch reports with the second argument false, while a click on a row's
  // body reports true.
  EXPECT_EQ(clicks.last(), "system_proxy");

  // Escape closes the menu.
  QTest::keyClick(&view, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(view.isVisible());
}

TEST_F(TrayMenuViewTest, ArrowsWalkTheActingRowsAndEnterActs) {
  view.popup(QPoint(0, 0));
  // Without an active window QApplication::focusWidget() can be null, which is also why the key
  // presses below fall back to the view.
  QApplication::setActiveWindow(&view);
  QApplication::processEvents();
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(view.activeAction(), view.actions().at(0)) << "the header with a usable switch";
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Return);
  EXPECT_EQ(clicks, QStringList({"system_proxy"}));
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Down);
  EXPECT_EQ(view.activeAction(), view.actions().at(1));
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Return);
  EXPECT_EQ(clicks.last(), "network_a+own");
  EXPECT_TRUE(view.isVisible());

  // A disabled switch is passed over.
  view.setRows({row(1, "system_proxy", "statusHeader", "Connecting", "traySwitch:true:true:false:normal", true),
                row(2, "network_a", "persistentCheckbox", "Office")});
  QApplication::processEvents();
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_EQ(view.activeAction(), view.actions().at(1));
}

TEST_F(TrayMenuViewTest, SameShapeUpdatesInPlaceAndKeepsTheOpenSubmenu) {
  view.popup(QPoint(0, 0));
  QMenu* nodes = view.actions().at(2)->menu();
  nodes->popup(QPoint(0, 0));
  QApplication::processEvents();
  TrayRow update = row(3, "node_selection", "valueSubmenu", "Paris");
  // Ids, keys and types equal the fixture's, and only label, tooltip, disabled and checked differ.
  // That makes it an update in place.
  update.submenu = {row(4, "node_n1_a", "persistentCheckbox", QString("Tokyo") + QChar(0x1F) + "41 ms" + QChar(0x1F) + "normal"),
                    row(5, "node_n1_b", "persistentCheckbox", "Paris", {}, true)};
  update.submenu[1].checked = true;
  view.setRows({row(1, "system_proxy", "statusHeader", "Connected", "traySwitch:true:true:false:normal", true),
                row(2, "network_a", "persistentCheckbox", "Office"), update, row(6, "open_main", "normal", "Open")});
  QApplication::processEvents();
  EXPECT_EQ(view.actions().at(2)->menu(), nodes) << "the same submenu object";
  EXPECT_TRUE(nodes->isVisible());
  EXPECT_EQ(nodes->title(), "Paris");
  EXPECT_FALSE(nodes->actions().at(1)->isEnabled());
  EXPECT_FALSE(view.actions().at(0)->isEnabled()) << "the switch is no longer usable";
  auto* toggle = widgetOf(&view, 0)->findChild<QAbstractButton*>();
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked()) << "on, as the row says";
  // A click reports the row as last set.
  QTest::mouseClick(widgetOf(nodes, 0), Qt::LeftButton);
  EXPECT_TRUE(clicks.last().startsWith("node_n1_a"));
}

TEST_F(TrayMenuViewTest, RebuildsLeaveNoSubmenusBehind) {
  TrayRow nodes = row(3, "node_selection", "valueSubmenu", "Tokyo");
  for (int i = 0; i < 50; ++i) {
    // The key runs from node_n1_0 to node_n1_49, so no round can reuse the submenu of the round
    // before.
    nodes.submenu = {row(4, QString("node_n1_%1").arg(i), "persistentCheckbox", "Tokyo")};  // a new shape each time
    view.setRows({nodes, row(6, "open_main", "normal", "Open")});
  }
  // Objects given to deleteLater() go away only when their DeferredDelete event is delivered. No
  // event loop runs here, so the test delivers those events itself before counting.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
}

}  // namespace
}  // namespace yarv
