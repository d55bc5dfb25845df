/*
 * Drives a real MPopupMenu and checks its layout, colours, selection, shadow, icons and keyboard
 * handling. A list of options goes in through the props; the tests then click or send keys to the
 * option widgets from items() and compare the highlight, the values reported to onItemSelected and
 * rendered pixels. The selection has two sources, the caller's index and the user's last tap, and
 * effectiveSelectedIndex() tells which one holds. Most tests turn the shadow off so that the menu
 * is exactly as large as its card. The last two cover how the menu ends: closed by Escape, or
 * deleted inside its own callback.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/theme/color_contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QTest>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/mlist_row/styled_text.h"

namespace tolm {
namespace {

// Option i is labelled "Option i" and has the value "vi"; the value is what the selection tests
// record.
std::vector<MPopupMenuOption> options(int count) {
  std::vector<MPopupMenuOption> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({.label = "Option " + std::to_string(i), .value = "v" + std::to_string(i)});
  }
  return list;
}

VariantConfig variantWith(const char* json) { return *VariantConfig::fromJson(Json::parse(json)); }

// The widget's own painting on a transparent canvas.
QColor pixelOf(QWidget* widget, QPoint at) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // DrawChildren without the window background flag keeps spots that the widget does not paint at
  // alpha 0.
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.pixelColor(at);
}

// No size is set: the menu works out its own from the options and the style.
struct Shown {
  explicit Shown(MPopupMenuProps props) : menu(std::move(props)) {
    menu.show();
    QApplication::processEvents();
  }
  MPopupMenu menu;
};

TEST(MPopupMenu, FixedItemHeightsAndCardHeightFromOptionsAndPadding) {
  Shown shown(MPopupMenuProps{.items = options(3), .noShadow = true});
  ASSERT_EQ(shown.menu.items().size(), 3u);
  for (auto* item : shown.menu.items()) EXPECT_EQ(item->height(), 40);
  // Three options of 40 plus 8 of padding above and below make 136.
  EXPECT_EQ(shown.menu.card()->size(), QSize(128, 3 * 40 + 16));
  EXPECT_EQ(shown.menu.size(), shown.menu.card()->size());  // no room kept for a shadow
  EXPECT_EQ(shown.menu.items()[0]->mapTo(shown.menu.card(), QPoint(0, 0)), QPoint(0, 8));

  Shown natural(MPopupMenuProps{.variant = variantWith(R"({"layout": {"itemHeight": "auto", "fontSize": 12}})"),
                                .items = options(2),
                                .noShadow = true});
  for (auto* item : natural.menu.items()) EXPECT_EQ(item->height(), 18);  // 12 x 1.5
}

TEST(MPopupMenu, MoreOptionsThanFitScrollInsideTheCard) {
  Shown shown(MPopupMenuProps{.items = options(10), .noShadow = true});
  EXPECT_EQ(shown.menu.card()->height(), 200);
  QScrollBar* bar = shown.menu.scrollArea()->verticalScrollBar();
  // The content is 10 x 40 + 16 = 416 high and the card shows 200, so 216 remain to scroll. The
  // bar stays hidden but still holds the scroll position.
  EXPECT_EQ(bar->maximum(), 10 * 40 + 16 - 200);
  EXPECT_FALSE(bar->isVisible());
  bar->setValue(bar->maximum());
  QApplication::processEvents();
  const QPoint last = shown.menu.items().back()->mapTo(shown.menu.card(), QPoint(0, 0));
  // The padding scrolls with the options: at the end, the last one starts at 200 - 8 - 40 = 152,
  // with 8 left below it.
  EXPECT_EQ(last.y(), 200 - 8 - 40);
}

TEST(MPopupMenu, SelectedAndDangerTones) {
  auto items = options(3);
  items[2].tone = MPopupMenuItemTone::danger;
  Shown shown(MPopupMenuProps{.items = items, .selectedIndex = 0, .noShadow = true});
  auto* first = shown.menu.items()[0];
  auto* second = shown.menu.items()[1];
  EXPECT_EQ(first->textColor(), QColor("#FFFFFF"));
  // The point (4, 4) lies in the option's side padding, clear of the label, so it shows the fill
  // alone.
  EXPECT_EQ(pixelOf(first, QPoint(4, 4)), QColor("#1677FF"));
  EXPECT_EQ(second->textColor(), QColor("#303133"));
  EXPECT_EQ(pixelOf(second, QPoint(4, 4)).alpha(), 0);

  // Danger red on the brand-blue selection would read at 1.01:1: a selected danger
  // option takes the selected text colour, and gets its red back when deselected.
  auto* danger = shown.menu.items()[2];
  EXPECT_EQ(danger->textColor(), QColor("#F5222D"));
  shown.menu.setSelectedIndex(2);
  EXPECT_TRUE(danger->isSelected());
  EXPECT_EQ(danger->textColor(), QColor("#FFFFFF"));
  // The label carries a colour of its own, so a change of selection has to restyle it as well as
  // change textColor().
  EXPECT_EQ(danger->label()->style().color, QColor("#FFFFFF"));
  EXPECT_EQ(pixelOf(danger, QPoint(4, 4)), QColor("#1677FF"));
  // With red at about 1.01, this asks for a contrast of more than about 4 for white on the same
  // blue.
  EXPECT_GT(contrastRatio(danger->textColor(), QColor("#1677FF")), 4 * contrastRatio(QColor("#F5222D"), QColor("#1677FF")));
  shown.menu.setSelectedIndex(0);
  EXPECT_EQ(danger->label()->style().color, QColor("#F5222D"));
}

TEST(MPopupMenu, SelectedDangerIconFollowsTheText) {
  auto items = options(2);
  items[1].tone = MPopupMenuItemTone::danger;
  items[1].icon = "delete";
  Shown shown(MPopupMenuProps{.items = items, .selectedIndex = 0, .noShadow = true});
  auto* danger = shown.menu.items()[1];
  EXPECT_EQ(danger->iconColor(), QColor("#F5222D"));
  shown.menu.setSelectedIndex(1);
  EXPECT_EQ(danger->iconColor(), QColor("#FFFFFF"));
  ASSERT_NE(danger->icon(), nullptr);
  EXPECT_TRUE(danger->icon()->isVisible());
}

TEST(MPopupMenu, SelectedDangerKeepsItsRedWhereTheSelectionIsLight) {
  // The outlined menu selects with a transparent fill: red reads there as on the card.
  auto items = options(2);
  items[1].tone = MPopupMenuItemTone::danger;
  Shown shown(MPopupMenuProps{.variant = mpopup_menu::getTolmVariant("outlined-popup-menu"),
                              .items = items,
                              .selectedIndex = 1,
                              .noShadow = true});
  // The plain selected text colour of this variant is a dark grey, so red here shows that the
  // danger tone wins when the fill behind it is transparent.
  EXPECT_EQ(shown.menu.items()[1]->textColor(), QColor("#F5222D"));
}

TEST(MPopupMenu, TapHighlightsAndReportsUntilTheCallerPassesAnotherIndex) {
  std::vector<std::string> reported;
  Shown shown(MPopupMenuProps{.items = options(3),
                              .selectedIndex = 0,
                              .onItemSelected = [&](const MPopupMenuOption& o) { reported.push_back(o.value); },
                              .noShadow = true});
  QTest::mouseClick(shown.menu.items()[2], Qt::LeftButton, {}, QPoint(20, 20));
  // The tap moves the highlight at once, without the caller passing a new index; the property
  // itself is still 0.
  EXPECT_EQ(shown.menu.effectiveSelectedIndex(), 2);
  EXPECT_TRUE(shown.menu.items()[2]->isSelected());
  EXPECT_FALSE(shown.menu.items()[0]->isSelected());
  EXPECT_EQ(reported, std::vector<std::string>{"v2"});
  EXPECT_TRUE(shown.menu.items()[2]->isChecked());  // the selected flag for accessibility
  EXPECT_FALSE(shown.menu.items()[0]->isChecked());
  // A checkable Qt button flips its checked state on a click, so the menu has to keep the flag set
  // when the selected option is tapped again. The second tap is still reported.
  QTest::mouseClick(shown.menu.items()[2], Qt::LeftButton, {}, QPoint(20, 20));  // a second tap keeps it
  EXPECT_TRUE(shown.menu.items()[2]->isChecked());
  EXPECT_EQ(reported.size(), 2u);

  shown.menu.setSelectedIndex(0);  // unchanged property: the tap's highlight stays
  EXPECT_EQ(shown.menu.effectiveSelectedIndex(), 2);
  // 1 differs from the last property value, 0, so it replaces the highlight left by the tap.
  shown.menu.setSelectedIndex(1);
  EXPECT_EQ(shown.menu.effectiveSelectedIndex(), 1);
  EXPECT_TRUE(shown.menu.items()[1]->isSelected());

  shown.menu.setSelectedIndex(7);  // an index without an option highlights nothing
  for (auto* item : shown.menu.items()) EXPECT_FALSE(item->isSelected());
}

TEST(MPopupMenu, ShadowFollowsTheElevation) {
  Shown plain(MPopupMenuProps{.items = options(2), .noShadow = true});
  EXPECT_FALSE(plain.menu.shadow());

  Shown shadowed(MPopupMenuProps{.items = options(2)});
  const auto shadow = shadowed.menu.shadow();
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->offset, QPointF(0, 4));
  // The blur radius equals the menu's elevation of 12.
  EXPECT_EQ(shadow->blurRadius, 12);
  EXPECT_EQ(shadow->spreadRadius, 0);
  EXPECT_EQ(shadow->color, QColor("#E5E6EB"));
  // Room is kept around the card, more below than above, and the shadow shows there.
  const QRect card = shadowed.menu.card()->geometry();
  EXPECT_GT(card.top(), 0);
  EXPECT_GT(shadowed.menu.height() - card.bottom(), card.top());
  QImage image(shadowed.menu.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  shadowed.menu.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // bottom() is the last row inside the card, so this samples the third row below it, where the
  // shadow must be visible. The outer corner must have faded to nothing.
  EXPECT_GT(image.pixelColor(card.center().x(), card.bottom() + 3).alpha(), 0);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(MPopupMenu, OptionIconsGetAnOpaqueHexColour) {
  auto items = options(2);
  items[0].icon = "settings";
  items[1].icon = "delete";
  items[1].tone = MPopupMenuItemTone::danger;
  Shown shown(MPopupMenuProps{
      .variant = variantWith(R"({"layout": {"itemHeight": 40, "iconGap": 6}, "appearance": {"iconColor": "#11223380"}})"),
      .items = items,
      .iconSize = 16,
      .noShadow = true});
  auto* icon = dynamic_cast<MIcon*>(shown.menu.items()[0]->icon());
  ASSERT_NE(icon, nullptr);
  // The variant's icon colour ends in 80 for its alpha; the icon receives the same colour without
  // it.
  EXPECT_EQ(icon->props().fill, "#112233");
  EXPECT_EQ(icon->props().width, 16);
  auto* dangerIcon = dynamic_cast<MIcon*>(shown.menu.items()[1]->icon());
  ASSERT_NE(dangerIcon, nullptr);
  // The danger tone overrides the configured icon colour. This variant names no danger colour, so
  // the red is a fallback and differs from the #F5222D of the default menu.
  EXPECT_EQ(dangerIcon->props().fill, "#f53f3f");
  const int labelX = shown.menu.items()[0]->label()->x();
  // The left padding falls back to 12, then come the 16 px icon and the gap of 6, so the label
  // starts at 34.
  EXPECT_EQ(labelX, 12 + 16 + 6);
  EXPECT_EQ(shown.menu.items()[0]->icon()->y(), (40 - 16) / 2);
}

TEST(MPopupMenu, SemanticIdentifiersAndEmptyLabels) {
  auto items = options(2);
  items[0].semanticIdentifier = "  device.menu.rename ";
  items[1].label = "";
  Shown shown(MPopupMenuProps{.items = items, .noShadow = true});
  // The identifier becomes the object name with its outer spaces removed; an option without one
  // keeps an empty name.
  EXPECT_EQ(shown.menu.items()[0]->objectName(), "device.menu.rename");
  EXPECT_TRUE(shown.menu.items()[1]->objectName().isEmpty());
  // An empty label is shown as a single space.
  EXPECT_EQ(shown.menu.items()[1]->label()->text(), " ");
}

TEST(MPopupMenu, KeyboardMovesSelectsAndDismisses) {
  std::vector<std::string> reported;
  int dismissed = 0;
  QWidget host;
  auto* menu = new MPopupMenu({.items = options(4),
                               .selectedIndex = 0,
                               .onItemSelected = [&](const MPopupMenuOption& o) { reported.push_back(o.value); },
                               .noShadow = true,
                               .onDismiss = [&] { ++dismissed; }},
                              &host);
  host.resize(300, 300);
  tolm_test::showActive(host);
  QApplication::processEvents();
  // The keys below go straight to the widget named in the call, so each one is sent to the option
  // that should hold the focus at that moment.
  const auto items = menu->items();
  menu->focusOption(0, Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // Down twice goes from option 0 to 2, and Up returns to 1, where Return selects it. End jumps to
  // 3, where Space selects. The arrows move the focus without reporting, so just v1 and v3 are
  // recorded.
  QTest::keyClick(items[0], Qt::Key_Down);
  QTest::keyClick(items[1], Qt::Key_Down);
  EXPECT_TRUE(items[2]->hasFocus());
  // The ring is looked up again because it must have moved along with the focus.
  EXPECT_EQ(tolm_test::shownFocusRing(host)->geometry(), QRect(items[2]->mapTo(&host, QPoint(0, 0)), items[2]->size()).adjusted(-3, -3, 3, 3));
  QTest::keyClick(items[2], Qt::Key_Up);
  QTest::keyClick(items[1], Qt::Key_Return);
  EXPECT_EQ(menu->effectiveSelectedIndex(), 1);
  QTest::keyClick(items[1], Qt::Key_End);
  QTest::keyClick(items[3], Qt::Key_Space);
  EXPECT_EQ(reported, (std::vector<std::string>{"v1", "v3"}));
  QTest::keyClick(items[3], Qt::Key_Escape);
  EXPECT_EQ(dismissed, 1);
}

TEST(MPopupMenu, APopupOfItsOwnTakesTheKeyboardAndEscapeClosesIt) {
  auto* menu = new MPopupMenu({.items = options(3), .selectedIndex = 2, .noShadow = true});
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show(), since changing window flags hides a widget that is already visible.
  menu->setWindowFlag(Qt::Popup);
  QPointer<MPopupMenu> alive(menu);
  menu->show();
  QApplication::processEvents();
  // Opening puts the focus on the selected option, not on the first one.
  EXPECT_TRUE(menu->items()[2]->hasFocus());
  QTest::keyClick(menu->items()[2], Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
  // Closing merely schedules the deletion, and processEvents() does not carry out deferred
  // deletes, so they are sent here explicitly. Until then the menu can still be asked whether it
  // is visible.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

TEST(MPopupMenu, SelectionCallbackMayDeleteTheMenu) {
  auto* host = new QWidget;
  // Declared before the menu is built so that the callback can capture it by reference and see the
  // final pointer when it runs.
  MPopupMenu* menu = nullptr;
  menu = new MPopupMenu({.items = options(3), .onItemSelected = [&](const MPopupMenuOption&) {
                           delete menu;
                           menu = nullptr;
                         }},
                        host);
  host->show();
  QApplication::processEvents();
  // A press without a release: the option is destroyed during the press, so a following release
  // would be sent to a dead widget.
  QTest::keyPress(menu->items()[1], Qt::Key_Return);
  EXPECT_EQ(menu, nullptr);
  // The menu left its parent when it was deleted, so the host has no child left to delete twice.
  delete host;
}

}  // namespace
}  // namespace tolm
