// The device card: icon and badge choices, menu entries, and the in-place rename.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/shared/common/widgets/device_info_card.h"
#include "app/shared/common/widgets/truncated_text_with_tip.h"
#include "widget_test_support.h"

namespace common {
namespace {

using testing::settle;

// The common starting point: an online, removable PC that is not the current device. It is
// returned by value, so a test can change its copy without affecting another.
DeviceCardData laptop() {
  return {.name = "Office laptop",
          .deviceId = "dev-1",
          .current = false,
          .online = true,
          .category = device_category::kPc,
          .machineCode = "A1B2-C3D4",
          .systemVersion = "Windows 11",
          .removable = true,
          .typeLabel = "PC"};
}

// Reduces the options to their values, so one comparison covers both which entries exist and their
// order.
std::vector<std::string> values(const std::vector<tolm::MPopupMenuOption>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) out.push_back(option.value);
  return out;
}

// Unbind needs both conditions, a removable device and not the current one; three of the four
// combinations leave only rename.
TEST(DeviceCard, MenuOffersUnbindOnlyForARemovableOtherDevice) {
  struct Case {
    bool current;
    bool removable;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{{false, true, {"rename", "unbind"}},
                                         {false, false, {"rename"}},
                                         {true, true, {"rename"}},
                                         {true, false, {"rename"}}}) {
    DeviceCardData device = laptop();
    device.current = c.current;
    device.removable = c.removable;
    const auto options = deviceMenuOptions(device, [](const QString& key) { return "T:" + key; });
    EXPECT_EQ(values(options), c.expected) << c.current << c.removable;
    EXPECT_EQ(options[0].label, "T:renameDevice");
    EXPECT_EQ(options[0].semanticIdentifier, "device.menu.rename");
    if (options.size() == 2) {
      EXPECT_EQ(options[1].tone, tolm::MPopupMenuItemTone::danger);
      EXPECT_EQ(options[1].semanticIdentifier, "device.menu.delete");
      EXPECT_EQ(options[1].label, "T:deleteDevice");
    }
  }
}

// Web shares the PC icon, and the unlisted categories 0 and 42 fall back to the phone. Without a
// type label the spoken text falls back to the icon's file name.
TEST(DeviceCard, KindIconByCategory) {
  const std::vector<std::pair<int, QString>> table = {
      {device_category::kPhone, "phone.svg"}, {device_category::kPc, "pc.svg"}, {device_category::kWeb, "pc.svg"},
      {device_category::kTablet, "pad.svg"},  {0, "phone.svg"},                 {42, "phone.svg"}};
  for (const auto& [category, file] : table) EXPECT_EQ(deviceKindIconFile(category), file) << category;
  DeviceCardData web = laptop();
  web.category = device_category::kWeb;
  web.typeLabel = "";
  EXPECT_EQ(deviceKindSpokenLabel(web), "pc.svg");
  EXPECT_EQ(deviceKindSpokenLabel(laptop()), "PC");
}

// An absent badge is a null pointer and not a hidden widget; likewise the offline card contains no
// dot widget at all.
TEST(DeviceCard, BadgeOnlyForTheCurrentDeviceAndDotOnlyWhenOnline) {
  DeviceCardData current = laptop();
  current.current = true;
  current.online = false;
  DeviceInfoCard mine(current, {});
  DeviceInfoCard other(laptop(), {});
  ASSERT_NE(mine.badge(), nullptr);
  EXPECT_EQ(mine.badge()->text(), "self");
  EXPECT_EQ(other.badge(), nullptr);
  EXPECT_FALSE(mine.kindIcon()->showsOnlineDot());
  EXPECT_TRUE(other.kindIcon()->showsOnlineDot());
  EXPECT_EQ(mine.findChild<QWidget*>("device-online-dot"), nullptr);
}

// Holds one card in a window beside a second field and records what its callbacks deliver. The
// window owns both widgets once the layout has them, so the raw pointers must not be deleted by a
// test.
struct RenameFixture : ::testing::Test {
  QWidget window;
  DeviceInfoCard* card = nullptr;
  QLineEdit* elsewhere = nullptr;
  std::vector<std::pair<QString, QString>> renames;
  int unbinds = 0;

  void SetUp() override {
    auto* column = new QVBoxLayout(&window);
    card = new DeviceInfoCard(laptop(), {.onUnbind = [this] { ++unbinds; },
                                         .onRename = [this](const QString& id, const QString& name) {
                                           renames.emplace_back(id, name);
                                         }});
    column->addWidget(card);
    // Gives the keyboard focus somewhere else to go, which the focus loss and click outside tests
    // depend on.
    elsewhere = new QLineEdit;
    column->addWidget(elsewhere);
    window.resize(360, 200);
    // A widget has the keyboard focus only in an active window, so the focus checks need this.
    testing::showActive(&window);
  }
  void startRename() {
    card->enterRename();
    // The focus check comes after pending events have run. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    settle();
    ASSERT_TRUE(card->renameEditor()->hasFocus());
  }
  void type(const QString& text) {
    // Entering rename leaves the caret at the end with nothing selected, so typing alone would
    // append to the old name.
    card->renameEditor()->selectAll();
    QTest::keyClicks(card->renameEditor(), text);
  }
};

TEST_F(RenameFixture, EnteringRenameFocusesTheFieldWithTheCaretAtTheEnd) {
  startRename();
  QLineEdit* editor = card->renameEditor();
  EXPECT_TRUE(card->isEditing());
  EXPECT_TRUE(editor->isVisible());
  EXPECT_FALSE(card->nameText()->isVisible());
  EXPECT_FALSE(card->menuTrigger()->isVisible());
  EXPECT_EQ(editor->text(), "Office laptop");
  EXPECT_EQ(editor->cursorPosition(), editor->text().size());
  EXPECT_FALSE(editor->hasSelectedText());
  EXPECT_EQ(card->detailsArea()->objectName(), "device.rename.blur-target");
}

// The text is trimmed before it is compared, so "  Office laptop  " equals the old name and
// editing ends without a callback.
TEST_F(RenameFixture, SameNameWithBlanksMakesNoCall) {
  startRename();
  type("  Office laptop  ");
  QTest::keyClick(card->renameEditor(), Qt::Key_Return);
  EXPECT_FALSE(card->isEditing());
  EXPECT_TRUE(renames.empty());
}

TEST_F(RenameFixture, EmptyTextAndEnterCancelsAndKeepsTheOldName) {
  startRename();
  // Empty text is treated as giving up the rename, not as a request for an empty name.
  card->renameEditor()->clear();
  QTest::keyClick(card->renameEditor(), Qt::Key_Return);
  EXPECT_FALSE(card->isEditing());
  EXPECT_TRUE(renames.empty());
  EXPECT_TRUE(card->nameText()->isVisible());
  EXPECT_EQ(card->nameText()->text(), "Office laptop");
}

// The click both hits the details and takes the focus from the editor. Comparing the whole list of
// renames catches a second commit as well as an untrimmed name.
TEST_F(RenameFixture, ClickingTheDetailsCommitsOnceWithTheTrimmedText) {
  startRename();
  type("  Home PC ");
  QTest::mouseClick(card->machineCodeRow(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(card->isEditing());
  EXPECT_EQ(renames, (std::vector<std::pair<QString, QString>>{{"dev-1", "Home PC"}}));
  // The shown name stays until the list hands over a new one.
  EXPECT_EQ(card->nameText()->text(), "Office laptop");
}

TEST_F(RenameFixture, LosingFocusCommitsOnce) {
  startRename();
  type("Work laptop");
  elsewhere->setFocus();
  settle();
  EXPECT_FALSE(card->isEditing());
  EXPECT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].second, "Work laptop");
}

// The card sets no length limit: all 300 characters reach the callback. This one uses the keypad's
// Enter key, the others Return.
TEST_F(RenameFixture, LongNamesPassUnchecked) {
  startRename();
  const QString longName(300, 'n');
  type(longName);
  QTest::keyClick(card->renameEditor(), Qt::Key_Enter);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].second, longName);
}

TEST_F(RenameFixture, TheListsNewNameReplacesTheShownOne) {
  startRename();
  type("Home PC");
  QTest::keyClick(card->renameEditor(), Qt::Key_Return);
  // The card changes its shown name when setDevice brings new data, not on its own commit. The
  // accessible name has to follow along with the visible text.
  DeviceCardData renamed = card->device();
  renamed.name = "Home PC";
  card->setDevice(renamed);
  EXPECT_EQ(card->nameText()->text(), "Home PC");
  EXPECT_EQ(card->nameText()->accessibleName(), "Home PC");
}

TEST_F(RenameFixture, MenuRenameEntersEditingAndUnbindCallsBack) {
  card->openMenu();
  settle();
  ASSERT_TRUE(card->isMenuOpen());
  auto* menu = window.findChild<tolm::MPopupMenu*>("device-action-menu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items().size(), 2u);
  // Entry 1 is unbind, because the laptop is removable and not the current device.
  QTest::mouseClick(menu->items()[1], Qt::LeftButton);
  settle();
  EXPECT_FALSE(card->isMenuOpen());
  EXPECT_EQ(unbinds, 1);

  // Only the value selects the action: the label "x" is ignored, and the unknown value "other"
  // calls nothing.
  card->chooseOption({.label = "x", .value = "rename"});
  settle();
  EXPECT_TRUE(card->isEditing());
  card->chooseOption({.label = "x", .value = "other"});
  EXPECT_EQ(unbinds, 1);
}

TEST_F(RenameFixture, ClickOutsideClosesTheMenu) {
  card->openMenu();
  settle();
  ASSERT_TRUE(card->isMenuOpen());
  QTest::mouseClick(elsewhere, Qt::LeftButton);
  settle();
  EXPECT_FALSE(card->isMenuOpen());
  EXPECT_EQ(unbinds, 0);
}

// By keyboard: Tab to the "more" trigger (with its ring), Enter opens the menu with
// the keyboard in it, the arrows move, Enter chooses; Escape closes and gives the
// focus back to the trigger.
TEST_F(RenameFixture, KeyboardDrivesTheActionMenu) {
  // Keys go to the window and not to a chosen widget, so Qt delivers them by focus just as for a
  // real keyboard.
  const auto key = [&](Qt::Key k) {
    QTest::keyClick(window.windowHandle(), k);
    settle();
  };
  const auto ringShown = [&] {
    for (QWidget* ring : window.findChildren<QWidget*>("kit-focus-ring")) {
      if (ring->isVisible()) return true;
    }
    return false;
  };
  elsewhere->setFocus();
  // Going backwards from the field below the card lands on the trigger, the card's last focus
  // stop.
  QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), card->menuTrigger());
  EXPECT_TRUE(ringShown());
  key(Qt::Key_Return);
  ASSERT_TRUE(card->isMenuOpen());
  auto* menu = window.findChild<tolm::MPopupMenu*>("device-action-menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), menu->items()[0]);
  EXPECT_TRUE(ringShown()) << "opened from the keyboard: the option shows its ring";
  key(Qt::Key_Escape);
  EXPECT_FALSE(card->isMenuOpen());
  EXPECT_EQ(QApplication::focusWidget(), card->menuTrigger());

  // Space opens the menu just as Return did. It starts on rename, so one step down reaches unbind.
  key(Qt::Key_Space);
  ASSERT_TRUE(card->isMenuOpen());
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  EXPECT_FALSE(card->isMenuOpen());
  EXPECT_EQ(unbinds, 1);
}

}  // namespace
}  // namespace common
