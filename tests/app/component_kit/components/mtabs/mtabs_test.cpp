/*
 * Drives MTabs rows through synthetic mouse, hover, wheel and key events and compares the selected
 * tab, colours, geometry, scrolling and focus with fixed expectations. Input goes straight to the
 * labels from tabWidgets() or to the row itself, and results are read back through MTabs
 * accessors. The selection has three sources, which the tests keep apart: a controller the row
 * owns, the selectedIndex property when onChanged is set without a controller, and a controller
 * from the caller. Tests that depend on layout must show the host and process events before they
 * measure anything.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mtabs/mtabs.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "app/component_kit/theme/theme_resolver.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

const QStringList kTabs = {"Code", "Password", "Passkey"};

// The overrides go onto a copy of the layout, because base refers to the variant that
// getTolmVariant shares with its other callers. Keys not named in the argument keep their
// default-tabs values.
VariantConfig withLayout(const Json& layout) {
  const VariantConfig& base = mtabs::getTolmVariant("default-tabs");
  Json l = base.layout();
  for (const auto& [k, v] : layout.items()) l[k] = v;
  return base.copyWith({.layout = l});
}

// Clicks near the label's corner rather than on its text, so the whole label has to react. The
// index is not checked and must name an existing tab.
void tap(MTabs& tabs, int index) {
  QTest::mouseClick(tabs.tabWidgets()[std::size_t(index)], Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
}

TEST(MTabsVariants, OnlyDefaultTabs) {
  EXPECT_EQ(mtabs::tolmVariants().names(), std::vector<std::string>{"default-tabs"});
  // Comparing addresses shows that an unknown name yields the very same variant object, not an
  // equal copy.
  EXPECT_EQ(&mtabs::getTolmVariant("other"), &mtabs::getTolmVariant("default-tabs"));
}

TEST(MTabs, SelectedIndexIsClampedForDisplay) {
  // With three tabs the valid range is 0 to 2: 5 is shown as 2, -2 as 0, and 1 stays as it is.
  const std::vector<std::pair<int, int>> cases = {{5, 2}, {-2, 0}, {1, 1}};
  for (const auto& [given, shown] : cases) {
    MTabsProps props;
    props.tabs = kTabs;
    props.selectedIndex = given;
    MTabs tabs(props);
    EXPECT_EQ(tabs.effectiveSelectedIndex(), shown) << given;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs.tabWidgets()[i]->isChecked(), i == shown);
  }
  MTabsProps empty;
  MTabs none(empty);
  // A row without tabs still reports 0, so the effective index may be used as a subscript only
  // after checking that there are tabs.
  EXPECT_EQ(none.effectiveSelectedIndex(), 0);
  EXPECT_TRUE(none.tabWidgets().empty());
}

// A callback alone leaves the choice to the caller, so the tap is reported but the selection stays
// at 0. With a controller, owned or external, the tap moves the selection to 2 whether or not a
// callback is set.
TEST(MTabs, ControllerModes) {
  struct Case {
    const char* name;
    bool external;
    bool withCallback;
    int selectedAfterTap;
    std::vector<int> callbacks;
  };
  const std::vector<Case> cases = {
      {"owned", false, false, 2, {}},
      {"controlled by property", false, true, 0, {2, 2}},
      {"external", true, false, 2, {}},
      {"external with callback", true, true, 2, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the tabs because they keep a pointer to it, and because its listener count
    // is read after they are gone.
    MTabsController external(0);
    std::vector<int> calls;
    MTabsProps props;
    props.tabs = kTabs;
    if (c.external) props.controller = &external;
    if (c.withCallback) props.onChanged = [&](int i) { calls.push_back(i); };
    auto tabs = std::make_unique<MTabs>(props);
    tabs->show();
    tap(*tabs, 2);
    tap(*tabs, 2);  // tapping the selected tab again reports again
    EXPECT_EQ(tabs->effectiveSelectedIndex(), c.selectedAfterTap);
    EXPECT_EQ(tabs->tabWidgets()[std::size_t(c.selectedAfterTap)]->isChecked(), true);
    EXPECT_EQ(calls, c.callbacks);
    if (c.external) EXPECT_EQ(external.value(), 2);
    // Destroying the row must take its listener off the external controller, which outlives it;
    // otherwise the next setValue would call into a deleted widget.
    tabs.reset();
    EXPECT_EQ(external.listenerCount(), 0);
  }
}

TEST(MTabs, PropertyUpdatesPerMode) {
  // Uncontrolled: the owned controller follows selectedIndex.
  MTabsProps props;
  props.tabs = kTabs;
  MTabs uncontrolled(props);
  uncontrolled.show();
  tap(uncontrolled, 2);
  EXPECT_EQ(uncontrolled.effectiveSelectedIndex(), 2);
  // Going through 1 makes the later 0 a real change of the property. The row then has to follow
  // from the tapped 2 to 1 and on to 0.
  props.selectedIndex = 1;
  uncontrolled.setProps(props);
  props.selectedIndex = 0;
  uncontrolled.setProps(props);
  EXPECT_EQ(uncontrolled.effectiveSelectedIndex(), 0);

  // Controlled: the underline moves only when the caller passes the new index.
  MTabsProps controlled;
  controlled.tabs = kTabs;
  int reported = -1;
  controlled.onChanged = [&](int i) { reported = i; };
  MTabs tabs(controlled);
  tabs.show();
  tap(tabs, 1);
  EXPECT_EQ(reported, 1);
  // The tap has been reported but not accepted yet, so the display still follows the old property.
  EXPECT_EQ(tabs.effectiveSelectedIndex(), 0);
  controlled.selectedIndex = 1;
  tabs.setProps(controlled);
  EXPECT_EQ(tabs.effectiveSelectedIndex(), 1);
  EXPECT_EQ(tabs.controller()->value(), 0);  // the owned controller is left alone

  // External: setting its value from outside moves the underline.
  MTabsController external(0);
  MTabsProps withExternal;
  withExternal.tabs = kTabs;
  withExternal.controller = &external;
  MTabs driven(withExternal);
  // No events are processed before the check, so the row must react inside setValue.
  external.setValue(2);
  EXPECT_TRUE(driven.tabWidgets()[2]->isChecked());
  EXPECT_FALSE(driven.ownsController());
}

// Expected colours are derived from the two base colours by the same resolver the theme uses, so
// the test fixes which rule applies, not how strong the effect is.
TEST(MTabs, HoverLightensAndPressDarkens) {
  MTabsProps props;
  props.tabs = kTabs;
  MTabs tabs(props);
  tabs.show();
  ThemeResolver resolver(tolmTheme());
  QColor brand("#1677FF");
  QColor text("#303133");
  TabLabel* first = tabs.tabWidgets()[0];
  TabLabel* second = tabs.tabWidgets()[1];
  EXPECT_EQ(hex(first->look().color), hex(brand));
  EXPECT_EQ(hex(second->look().color), hex(text));

  QEvent enter(QEvent::Enter);
  // sendEvent delivers at once, so the hover state can be read on the next line without a real
  // pointer.
  QApplication::sendEvent(second, &enter);
  EXPECT_EQ(tabs.hoveredIndex(), 1);
  EXPECT_EQ(hex(second->look().color), hex(resolver.deriveColor(text, "hover_lighten")));
  QApplication::sendEvent(first, &enter);
  EXPECT_EQ(hex(first->look().color), hex(resolver.deriveColor(brand, "hover_lighten")));
  EXPECT_EQ(hex(first->look().indicatorColor), hex(resolver.deriveColor(brand, "hover_lighten")));
  // Guards the comparisons above: if deriveColor returned its input unchanged, they would pass
  // without any visible hover effect.
  EXPECT_NE(hex(first->look().color), hex(brand));

  // The first tab is still hovered here, so this also shows that pressing wins over hovering and
  // darkens the plain brand colour, not the lightened one.
  QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(tabs.pressedIndex(), 0);
  EXPECT_EQ(hex(first->look().color), hex(resolver.deriveColor(brand, "active_darken")));
  QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(tabs.pressedIndex(), -1);
  // Releasing ends the press but not the hover; the plain colour is expected only after the
  // pointer leaves.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(first, &leave);
  EXPECT_EQ(tabs.hoveredIndex(), -1);
  EXPECT_EQ(hex(first->look().color), hex(brand));
}

TEST(MTabs, GeometryAndUnderline) {
  MTabsProps props;
  props.tabs = kTabs;
  MTabs tabs(props);
  tabs.show();
  tabs.adjustSize();
  EXPECT_EQ(tabs.height(), 32);
  TabLabel* first = tabs.tabWidgets()[0];
  TabLabel* second = tabs.tabWidgets()[1];
  EXPECT_EQ(second->x() - (first->x() + first->width()), 16);  // tab gap
  // The bar fills the bottom of the 32 px row: it starts at y 30 and is 2 px high, covering pixel
  // rows 30 and 31. The samples below therefore read row 31.
  EXPECT_EQ(first->indicatorRect(), QRectF(0, 30, first->width(), 2));
  QImage image = tabs.grab().toImage();
  EXPECT_EQ(hex(image.pixelColor(first->x() + 1, 31)), "#1677FFFF");
  EXPECT_NE(hex(image.pixelColor(second->x() + 1, 31)), "#1677FFFF");
  EXPECT_EQ(first->height(), second->height());

  // A fixed indicator width is centred under the label: on a tab 40 px wide, a bar of 24 would run
  // from 8 to 32, with its centre at 20.
  props.variant = withLayout({{"indicatorWidth", 24}});
  tabs.setProps(props);
  QRectF bar = first->indicatorRect();
  EXPECT_DOUBLE_EQ(bar.width(), 24);
  EXPECT_DOUBLE_EQ(bar.center().x(), first->width() / 2.0);
}

TEST(MTabs, SemanticIdentifiers) {
  MTabsProps props;
  props.tabs = kTabs;
  // The list is shorter than the tabs on purpose. The first entry is trimmed, the second is blank
  // and counts as none, and the third tab has no entry at all.
  props.tabSemanticIdentifiers = {QString(" login.tab.code "), QString("  ")};
  MTabs tabs(props);
  EXPECT_EQ(tabs.semanticIdentifierAt(0), QString("login.tab.code"));
  EXPECT_EQ(tabs.semanticIdentifierAt(1), std::nullopt);
  EXPECT_EQ(tabs.semanticIdentifierAt(2), std::nullopt);
  EXPECT_EQ(tabs.tabWidgets()[0]->objectName(), "login.tab.code");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tabs.tabWidgets()[0]);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::PageTab);
  EXPECT_TRUE(node->state().selected);
}

// Thirty tabs in a row of 320, as a page would lay them out.
struct NarrowRow {
  // The host's width is fixed before it is shown, and the events are processed afterwards, so the
  // tests start from a finished layout. The host owns the row; the tabs pointer only refers to it.
  explicit NarrowRow(int selected, int width = 320) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    MTabsProps props;
    for (int i = 1; i <= 30; ++i) props.tabs.push_back(QString("Tab %1").arg(i));
    props.selectedIndex = selected;
    tabs = new MTabs(props);
    layout->addWidget(tabs);
    host.setFixedWidth(width);
    tolm_test::showActive(host);
    QApplication::processEvents();
  }
  // Where tab `index` shows in the row.
  QRect shown(int index) const {
    // Mapping to the row includes scrolling, so a tab scrolled out on the left gets a negative x.
    TabLabel* tab = tabs->tabWidgets()[std::size_t(index)];
    return QRect(tab->mapTo(tabs, QPoint(0, 0)), tab->size());
  }
  QWidget host;
  MTabs* tabs = nullptr;
};

TEST(MTabs, NarrowRowKeepsLabelsAndShowsTheSelectedTab) {
  // First, middle and last tab: no scrolling needed, scrolling with tabs on both sides, and
  // scrolling to the end.
  for (int selected : {0, 17, 29}) {
    SCOPED_TRACE(selected);
    NarrowRow row(selected);
    EXPECT_EQ(row.tabs->width(), 320);
    for (TabLabel* tab : row.tabs->tabWidgets()) {
      EXPECT_GE(tab->width(), tab->sizeHint().width());  // never narrower than its label
      EXPECT_GT(tab->width(), 0);
    }
    const QRect selectedTab = row.shown(selected);
    EXPECT_GE(selectedTab.left(), 0);
    // QRect::right() is left + width - 1, so the last visible column of a 320 px row is 319.
    EXPECT_LE(selectedTab.right(), 319);
  }
}

TEST(MTabs, RowFollowsSelectionFromOutsideAndTheWheel) {
  NarrowRow row(0);
  // Starts from the current properties so that only the index changes and the thirty labels stay.
  MTabsProps props = row.tabs->props();
  props.selectedIndex = 25;
  row.tabs->setProps(props);
  EXPECT_GE(row.shown(25).left(), 0);
  EXPECT_LE(row.shown(25).right(), 319);
  const int offset = row.tabs->scrollOffset();
  // An angle delta of 120 is one notch of an ordinary wheel; turned this way it moves the row back
  // by 60. Tab 25 has 25 gaps of 16 before it, 400 px, so bringing it into view has scrolled the
  // row by more than 80 and the full step fits.
  QWheelEvent wheel(QPointF(10, 10), row.tabs->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(row.tabs, &wheel);
  EXPECT_EQ(row.tabs->scrollOffset(), offset - 60);
}

// A label wider than the row ends in "…" and leaves room for its neighbours; faded
// edges show that the row goes on.
TEST(MTabs, LabelsWiderThanTheRowAreElidedAndTheEdgesFade) {
  const QStringList labels = {"Code sign-in", "Password sign-in", "Passkey sign-in"};
  const struct {
    int width;
    int selected;
    bool left, right, elided;
  } cases[] = {{120, 1, true, true, true}, {120, 0, false, true, true}, {120, 2, true, false, true},
               {600, 1, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.selected));
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new MTabs({.tabs = labels, .selectedIndex = c.selected});
    column->addWidget(tabs);
    host.resize(c.width, 60);
    host.show();
    QApplication::processEvents();
    TabLabel* tab = tabs->tabWidgets()[std::size_t(c.selected)];
    const QRect shown(tab->mapTo(tabs, QPoint(0, 0)), tab->size());
    EXPECT_TRUE(tabs->rect().contains(shown)) << "the selected tab shows whole";
    EXPECT_EQ(tab->shownText().endsWith(QChar(0x2026)), c.elided) << tab->shownText().toStdString();
    if (c.elided) {
      // The limit takes off both edges even for the first and last tab, where only one side fades.
      EXPECT_LE(tab->width(), c.width - 2 * MTabs::kEdgeFade) << "room for a glimpse of the neighbours";
    } else {
      EXPECT_EQ(tab->shownText(), labels[c.selected]);
    }
    EXPECT_EQ(tabs->fadesLeft(), c.left);
    EXPECT_EQ(tabs->fadesRight(), c.right);
  }
}

TEST(MTabs, KeyboardMovesFocusAndSelects) {
  NarrowRow row(3);
  std::vector<TabLabel*> tabs = row.tabs->tabWidgets();
  // Tab reaches the selected tab only.
  EXPECT_EQ(tabs[3]->focusPolicy(), Qt::StrongFocus);
  // Other tabs can be clicked into focus but are skipped by the Tab key, so the row is a single
  // stop in the focus chain.
  EXPECT_EQ(tabs[4]->focusPolicy(), Qt::ClickFocus);
  tabs[3]->setFocus(Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(row.host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());

  QTest::keyClick(tabs[3], Qt::Key_Right);
  EXPECT_TRUE(tabs[4]->hasFocus());
  EXPECT_EQ(row.tabs->effectiveSelectedIndex(), 3);  // moving does not select
  QTest::keyClick(tabs[4], Qt::Key_Return);
  EXPECT_EQ(row.tabs->effectiveSelectedIndex(), 4);
  QTest::keyClick(tabs[4], Qt::Key_End);
  EXPECT_TRUE(tabs[29]->hasFocus());
  EXPECT_LE(row.shown(29).right(), 319);  // the row scrolled to the focused tab
  // The ring surrounds the label by 3 px on each side, in host coordinates, so it is 6 px wider
  // and higher than the label and must follow it after scrolling.
  EXPECT_EQ(tolm_test::shownFocusRing(row.host)->geometry(), QRect(tabs[29]->mapTo(&row.host, QPoint(0, 0)), tabs[29]->size()).adjusted(-3, -3, 3, 3));
  QTest::keyClick(tabs[29], Qt::Key_Space);
  EXPECT_EQ(row.tabs->effectiveSelectedIndex(), 29);
  QTest::keyClick(tabs[29], Qt::Key_Home);
  // Left on the first tab stays there; focus does not wrap round to the last.
  QTest::keyClick(tabs[0], Qt::Key_Left);
  EXPECT_TRUE(tabs[0]->hasFocus());

  // A click focuses without the ring.
  QTest::mouseClick(tabs[1], Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(tolm_test::shownFocusRing(row.host), nullptr);
}

TEST(MTabs, CallbackMayDeleteTheTabs) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  MTabs* tabs = nullptr;
  // The lambda captures the variable, not its value, so when it runs it sees the pointer assigned
  // after construction. MTabs must not touch its own members once this callback returns.
  tabs = new MTabs({.tabs = kTabs, .onChanged = [&](int) {
                      delete tabs;
                      tabs = nullptr;
                    }});
  layout->addWidget(tabs);
  host->show();
  QApplication::processEvents();
  TabLabel* first = tabs->tabWidgets()[0];
  first->setFocus(Qt::TabFocusReason);
  // keyPress and not keyClick, because the label is deleted during the press and a release would
  // go to a dead widget.
  QTest::keyPress(first, Qt::Key_Return);
  EXPECT_EQ(tabs, nullptr);
  delete host;
}

}  // namespace
}  // namespace tolm
