/*
 * Exercises the country picker from its starting selection through its menu to the callbacks, and
 * the rules that settle a selection when the list changes. Props carry a list and a wanted
 * country; the picker removes duplicates, looks the country up and falls back to a default if it
 * is not there. Reports are posted, so the tests drain the fixture's loop before reading them. The
 * fixture records the callbacks, and the tests clear that record when the starting report would
 * get in the way.
 */
#include "app/shared/common/widgets/country_code_picker/dropdown_country_code_picker.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/kit/window_outline.h"
#include "app/shared/common/country_code/country_code_manager.h"
#include "app/shared/common/widgets/country_code_picker/country_menu_item_row.h"
#include "app/shared/common/widgets/country_code_picker/country_picker_rules.h"
#include "widget_fixture.h"

namespace app {
namespace {

const CountryCodeEntity kCN{"+86", "CN", "中国", "China"};
const CountryCodeEntity kHK{"+852", "HK", "香港", "Hong Kong"};
const CountryCodeEntity kJP{"+81", "JP", "日本", "Japan"};
const CountryCodeEntity kUS{"+1", "US", "美国", "United States"};

// Reduces a list to its ISO codes, so that a wrong order or a leftover duplicate is readable in
// the failure message.
QStringList isoCodes(const CountryCodeList& list) {
  QStringList codes;
  for (const auto& entity : list) codes << entity.isoCode;
  return codes;
}

// Both callbacks write to `events_`, which makes their relative order visible; `changed_` holds
// the change reports alone.
class PickerTest : public testing::WidgetFixture {
 protected:
  std::vector<QString> changed_;
  std::vector<QString> events_;
  // The list is optional because a missing list and an empty one are different inputs, though both
  // lead to the default countries.
  DropdownCountryCodePickerProps props(std::optional<CountryCodeList> codes, std::optional<CountryCodeEntity> selected) {
    DropdownCountryCodePickerProps p;
    p.countryCodes = std::move(codes);
    p.selectedCountry = std::move(selected);
    p.onChanged = [this](const CountryCodeEntity& e) {
      changed_.push_back(e.isoCode);
      events_.push_back("changed " + e.isoCode);
    };
    p.onSelected = [this](const CountryCodeEntity& e) { events_.push_back("selected " + e.isoCode); };
    p.semanticIdentifier = QStringLiteral("login.phone.countrycode");
    return p;
  }
};

TEST_F(PickerTest, ShowsEachCountryOnceAndReportsTheStartSelectionAfterTheFirstFrame) {
  // Two entries repeat China: an exact copy, and one whose dial code lacks the plus. Both fold
  // into the first, leaving CN and HK.
  DropdownCountryCodePicker picker(props(CountryCodeList{kCN, kHK, kCN, {"86", "CN", "中国", "China"}}, kHK));
  // Nothing may be reported from inside the constructor, when the owner may not yet be ready for a
  // callback.
  EXPECT_TRUE(changed_.empty());
  loop_.drain();
  EXPECT_EQ(changed_, std::vector<QString>{"HK"});
  EXPECT_EQ(isoCodes(picker.displayList()), QStringList({"CN", "HK"}));
  EXPECT_EQ(picker.shownSelection(), kHK);
}

TEST_F(PickerTest, SelectionOutsideTheListFallsBackToTheDefault) {
  // Two values part ways here: selection() is the country that was settled on and reported, while
  // shownSelection() is limited to what the list offers.
  DropdownCountryCodePicker picker(props(CountryCodeList{kCN, kHK}, kJP));
  loop_.drain();
  // English device: the default country is the United States, even though the list lacks it.
  EXPECT_EQ(picker.selection(), kUS);
  EXPECT_EQ(changed_, std::vector<QString>{"US"});
  // Shown as the display list's first entry.
  EXPECT_EQ(picker.shownSelection(), kCN);

  // An update whose selection resolves takes it without a fallback report.
  changed_.clear();
  picker.setProps(props(CountryCodeList{kCN, kHK}, kHK));
  EXPECT_EQ(picker.selection(), kHK);
  EXPECT_TRUE(changed_.empty());

  // A new list without the current country: the fallback is reported.
  picker.setProps(props(CountryCodeList{kJP}, kHK));
  EXPECT_EQ(picker.selection(), kUS);
  EXPECT_EQ(changed_, std::vector<QString>{"US"});
}

TEST_F(PickerTest, EmptyListUsesAllCountriesSortedForTheLanguage) {
  // Set before the picker is built, because the order of the display list depends on it.
  AppVersionStorage::setLanguage("zh");
  DropdownCountryCodePicker picker(props(CountryCodeList{}, std::nullopt));
  EXPECT_EQ(picker.language(), "zh");
  // The order agrees with the pinyin of the names: 美国 (Meiguo), 日本 (Riben), 香港 (Xianggang), 中国
  // (Zhongguo).
  EXPECT_EQ(isoCodes(picker.displayList()), QStringList({"MO", "CA", "US", "JP", "TW", "HK", "CN"}));
  // The device's region is in the table, so it wins over the Chinese-mode fallback.
  EXPECT_EQ(picker.selection().isoCode, "US");
}

TEST_F(PickerTest, ChoosingReportsChangeThenSelectionAndNamesItemsByIso) {
  QWidget host;
  auto* picker = new DropdownCountryCodePicker(props(std::nullopt, kCN), &host);
  host.show();
  loop_.drain();
  // Drops the report of the starting selection, so that only the choice below is compared.
  events_.clear();
  picker->openMenu();
  ASSERT_TRUE(picker->isMenuOpen());
  ASSERT_NE(picker->menu(), nullptr);
  const auto& items = picker->menu()->props().items;
  ASSERT_EQ(items.size(), 7u);
  bool foundHk = false;
  for (const auto& item : items) {
    // The entry's identifier is the picker's own, followed by ".option." and the ISO code in lower
    // case.
    foundHk = foundHk || item.semanticIdentifier == std::optional<std::string>("login.phone.countrycode.option.hk");
  }
  EXPECT_TRUE(foundHk);
  // The current selection is the menu's initial value.
  EXPECT_EQ(items[static_cast<size_t>(picker->menu()->props().selectedIndex)].value, "CN");

  tolm::MPopupMenuItem* hk = nullptr;
  for (tolm::MPopupMenuItem* item : picker->menu()->items()) {
    if (item->objectName() == "login.phone.countrycode.option.hk") hk = item;
  }
  ASSERT_NE(hk, nullptr);
  QTest::mouseClick(hk, Qt::LeftButton);
  loop_.drain();
  EXPECT_FALSE(picker->isMenuOpen());
  // One choice calls both callbacks, the change first. Code listening to onSelected can therefore
  // rely on onChanged having run.
  EXPECT_EQ(events_, (std::vector<QString>{"changed HK", "selected HK"}));
  EXPECT_EQ(picker->selection(), kHK);
  EXPECT_EQ(picker->objectName(), "login.phone.countrycode");
}

// Without a compositor the menu's window is cut to the card: its shadow's room
// would show black.
TEST_F(PickerTest, MenuWindowDeclaresItsCardAsItsOutline) {
  QWidget host;
  auto* picker = new DropdownCountryCodePicker(props(std::nullopt, kCN), &host);
  host.show();
  loop_.drain();
  picker->openMenu();
  ASSERT_NE(picker->menu(), nullptr);
  // The menu stands in a top-level window of its own, not inside the host, and that window carries
  // the outline.
  QWidget* popup = picker->menu()->window();
  ASSERT_TRUE(popup->isWindow());
  ASSERT_NE(popup, &host);
  const std::optional<kit::WindowOutline> outline = kit::windowOutline(popup);
  ASSERT_TRUE(outline.has_value());
  const QRect card(picker->menu()->card()->mapTo(popup, QPoint(0, 0)), picker->menu()->card()->size());
  // Without a margin the card would fill the window, and the outline check below would prove
  // nothing.
  EXPECT_GT(picker->menu()->contentsMargins().left(), 0) << "the menu has a shadow's room";
  // Rounded corners take pixels out of the region, but its bounding rectangle still equals the
  // card's.
  EXPECT_EQ(kit::outlineRegion(popup->size(), *outline).boundingRect(), card);
  EXPECT_DOUBLE_EQ(outline->radius, picker->menu()->menuStyle().menuBorderRadius);
  picker->closeMenu();
}

TEST_F(PickerTest, MenuEntriesShowTheDialCodeThenTheNameAlignedRight) {
  // Far too long for a row of 220 pixels in English, to force the name to be shortened; its
  // Chinese form is short and fits.
  const CountryCodeEntity longName{"+1", "US", "美国", "United States of America and Its Outlying Territories"};
  struct Case {
    const char* language;
    QString name;
  } cases[] = {{"en", "China"}, {"zh", "中国"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    AppVersionStorage::setLanguage(c.language);
    QWidget host;
    auto* picker = new DropdownCountryCodePicker(props(CountryCodeList{kCN, longName}, kCN), &host);
    host.show();
    loop_.drain();
    picker->openMenu();
    ASSERT_NE(picker->menu(), nullptr);
    std::vector<CountryMenuItemRow*> rows;
    for (tolm::MPopupMenuItem* item : picker->menu()->items()) {
      CountryMenuItemRow* row = nullptr;  // no Q_OBJECT: found by dynamic_cast
      for (QObject* child : item->children()) {
        if (auto* typed = dynamic_cast<CountryMenuItemRow*>(child)) row = typed;
      }
      ASSERT_NE(row, nullptr);
      EXPECT_FALSE(item->label()->isVisible()) << "the row replaces the plain label";
      rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 2u);
    for (CountryMenuItemRow* row : rows) {
      EXPECT_EQ(row->width(), 220);
      // QRect::right() is the last pixel inside, so a 220 wide row ends at 219.
      EXPECT_EQ(row->nameRect().right(), row->width() - 1) << "the name ends at the right edge";
      EXPECT_GE(row->nameRect().left(), CountryMenuItemRow::kDialMinWidth + CountryMenuItemRow::kGap);
    }
    EXPECT_EQ(rows[0]->dialCode(), "+86");
    EXPECT_EQ(rows[0]->shownName(), c.name);
    // U+2026 is the ellipsis of a shortened name and is required only in English. Comparing with a
    // std::string compares the text and not the pointers.
    EXPECT_TRUE(rows[1]->shownName().endsWith(QChar(0x2026)) || c.language == std::string("zh"))
        << rows[1]->shownName().toStdString();
    // The menu has to be closed and its pending work done before the host goes and the next round
    // switches the language.
    picker->closeMenu();
    loop_.drain();
  }
}

// By keyboard: Tab reaches the picker with a focus ring, Space opens the menu with
// the current country focused, marked and in view (in Chinese China is the last of
// seven and needs scrolling), the arrows, Home and End move, Enter chooses and
// Escape closes.
TEST_F(PickerTest, KeyboardOpensTheMenuOnTheCurrentCountry) {
  // All cases start on China. In Chinese it is last, so Up reaches Hong Kong; in English Home and
  // End reach Canada and the United States. Escape keeps China.
  struct Case {
    const char* language;
    Qt::Key key;  // after opening
    QString expected;  // the selection afterwards
  } cases[] = {{"zh", Qt::Key_Escape, "CN"}, {"zh", Qt::Key_Up, "HK"}, {"en", Qt::Key_Home, "CA"},
               {"en", Qt::Key_End, "US"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.key));
    AppVersionStorage::setLanguage(c.language);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    column->addWidget(before);
    auto* picker = new DropdownCountryCodePicker(props(std::nullopt, kCN));
    column->addWidget(picker);
    window.show();
    window.activateWindow();
    // Tab moves the focus only within an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    loop_.drain();
    before->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), picker);
    bool ringShown = false;
    for (QWidget* ring : window.findChildren<QWidget*>("kit-focus-ring")) ringShown = ringShown || ring->isVisible();
    EXPECT_TRUE(ringShown) << "a focus ring round the picker";

    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    loop_.drain();
    ASSERT_TRUE(picker->isMenuOpen());
    tolm::MPopupMenu* menu = picker->menu();
    const int current = menu->props().selectedIndex;
    ASSERT_GE(current, 0);
    tolm::MPopupMenuItem* item = menu->items()[static_cast<size_t>(current)];
    EXPECT_EQ(QApplication::focusWidget(), item) << "the current country has the focus";
    EXPECT_TRUE(item->isSelected());
    // Compares with a neighbour that is certainly not the current entry: index 1 if the current
    // one is 0, otherwise index 0.
    EXPECT_NE(item->textColor(), menu->items()[current == 0 ? 1 : 0]->textColor()) << "and stands out";
    // Mapped into the viewport's coordinates, so an entry that is scrolled away or half cut falls
    // outside its rectangle.
    const QRect inView(item->mapTo(menu->scrollArea()->viewport(), QPoint(0, 0)), item->size());
    EXPECT_TRUE(menu->scrollArea()->viewport()->rect().contains(inView)) << "whole, not cut";

    // The menu has its own window, so the key goes to the widget with the focus and not to the
    // test window's handle.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    // Escape has already closed the menu; the other keys only move, so Return has to confirm.
    if (c.key != Qt::Key_Escape) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    loop_.drain();
    EXPECT_FALSE(picker->isMenuOpen());
    EXPECT_EQ(picker->selection().isoCode, c.expected);
    if (c.key == Qt::Key_Escape) EXPECT_EQ(QApplication::focusWidget(), picker) << "back on the picker";
  }
}

TEST_F(PickerTest, AKeyReachingTheMenuAfterThePickerWentDoesNothing) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    QWidget host;
    auto* picker = new DropdownCountryCodePicker(props(std::nullopt, kCN), &host);
    host.show();
    loop_.drain();
    events_.clear();
    picker->openMenu();
    ASSERT_TRUE(picker->isMenuOpen());
    const int current = picker->menu()->props().selectedIndex;
    ASSERT_GE(current, 0);
    // A QPointer turns null when its object is deleted, so the test can ask whether the entry
    // still exists after the picker has gone.
    const QPointer<tolm::MPopupMenuItem> item = picker->menu()->items()[static_cast<size_t>(current)];
    // The sign-in screen rebuilt under the open menu: the menu goes only later.
    delete picker;
    ASSERT_FALSE(item.isNull());
    // Still alive but already hidden: the entry must outlast the picker without taking input in
    // the meantime.
    EXPECT_FALSE(item->window()->isVisible()) << "a menu of a picker that went takes no input";
    QTest::keyClick(item, key);
    loop_.drain();
    // Deferred deletions wait for their own event, so it is sent explicitly before checking that
    // the entry is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(item.isNull());
    // Neither key may reach the callbacks, since the picker that would have handled the choice no
    // longer exists.
    EXPECT_TRUE(events_.empty());
  }
}

// The arguments of update are the old and new list, the old and new wanted country, and the
// current selection. With nothing changed, the current kHK is kept although kCN is the wanted one.
TEST_F(PickerTest, UpdateRules) {
  using country_picker::update;
  // Same list, same selection: nothing to do.
  auto same = update(CountryCodeList{kCN, kHK}, CountryCodeList{kCN, kHK}, kCN, kCN, kHK);
  EXPECT_FALSE(same.rebuild);
  EXPECT_EQ(same.selection, kHK);
  // A changed selection that resolves wins.
  auto picked = update(CountryCodeList{kCN, kHK}, CountryCodeList{kCN, kHK}, kCN, kHK, kCN);
  EXPECT_TRUE(picked.rebuild);
  EXPECT_EQ(picked.selection, kHK);
  // Two missing lists are equal.
  EXPECT_TRUE(country_picker::sameLists(std::nullopt, std::nullopt));
  // A missing list and an empty one count as different, so going from one to the other is a list
  // change.
  EXPECT_FALSE(country_picker::sameLists(std::nullopt, CountryCodeList{}));
  // A name change counts as a new list.
  CountryCodeEntity renamed = kCN;
  renamed.nameEn = "PRC";
  EXPECT_FALSE(country_picker::sameLists(CountryCodeList{kCN}, CountryCodeList{renamed}));
  // Resolving prefers an equal dial code, then the first of the same ISO code.
  const CountryCodeList list{{"+1", "XX", "", "a"}, {"+2", "XX", "", "b"}};
  // "2" matches "+2", so the plus does not matter. "+9" matches no dial code, and the first "XX"
  // entry is taken.
  EXPECT_EQ(country_picker::resolveIn(list, {"2", "XX", "", ""})->nameEn, "b");
  EXPECT_EQ(country_picker::resolveIn(list, {"+9", "XX", "", ""})->nameEn, "a");
  EXPECT_FALSE(country_picker::resolveIn(list, kCN));
}

}  // namespace
}  // namespace app
