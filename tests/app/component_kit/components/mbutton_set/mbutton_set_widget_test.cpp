/*
 * Drives real MButtonSet widgets off a table variant, some with a few JSON fields changed, and
 * checks their geometry, painted pixels, input handling and accessibility. Props are built by
 * setProps, with changed supplying any altered variant, and the set creates its MButtonSetItem
 * children from them. Tests that measure or sample pixels must first show the set and process
 * events, because positions are settled by the layout. Clicks, keys and accessible actions are
 * expected to arrive at the same onItemTap callback, carrying the button's position in the data.
 * Expected colours come from the same theme the props point to.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"
#include "app/component_kit/components/micon/micon_assets.h"
#include "app/component_kit/theme/color_derivation.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace {

using tolm::Json;
using tolm::MButtonSet;
using tolm::MButtonSetDataItem;
using tolm::MButtonSetItem;
using tolm::MButtonSetProps;
using tolm::MButtonStatus;

MButtonSetDataItem button(std::string text, MButtonStatus status = MButtonStatus::normal) {
  MButtonSetDataItem item;
  item.text = std::move(text);
  item.status = status;
  return item;
}

// The props hold a bare pointer to the theme, so it has to refer to an object that outlives the
// set, which is why the address of the shared theme is taken and not that of a local copy.
MButtonSetProps setProps(std::string_view variant, std::vector<MButtonSetDataItem> data) {
  MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant(variant);
  props.data = std::move(data);
  props.theme = &tolm::tolmTheme();
  return props;
}

// A variant from a table variant with some of its JSON changed.
tolm::VariantConfig changed(std::string_view name, const std::function<void(Json&)>& change) {
  // The edit is made on a local JSON document, so the table variant that other tests look up stays
  // as it was.
  Json json = tolm::mbutton_set::getTolmVariant(name).toJson();
  change(json);
  return *tolm::VariantConfig::fromJson(json);
}

QColor token(const char* path) { return *tolm::ThemeResolver(tolm::tolmTheme()).resolveColor(Json(path)); }

// Shows the set at `width` and lets the layout settle.
void showAt(MButtonSet& set, int width) {
  // The lower bound of 1 keeps the height valid when the size hint is zero or unset, as an invalid
  // hint is negative.
  set.resize(width, std::max(1, set.sizeHint().height()));
  set.show();
  QApplication::processEvents();
}

// Grabbing renders the widget with its children into an image, so nothing has to be read from the
// screen. Coordinates are local to the widget and match its logical pixels at a device pixel ratio
// of 1.
QColor pixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

TEST(MButtonSet, EmptyDataIsAnEmptyBox) {
  MButtonSet set(setProps("primary-fill", {}));
  EXPECT_TRUE(set.items().empty());
  // Equal limits of zero fix the size, so a surrounding layout cannot give an empty set any room.
  EXPECT_EQ(set.minimumSize(), QSize(0, 0));
  EXPECT_EQ(set.maximumSize(), QSize(0, 0));
}

TEST(MButtonSet, ShowsAtMostTenButtonsAndTapsReportTheirIndex) {
  std::vector<MButtonSetDataItem> data;
  for (int i = 0; i < 12; ++i) {
    data.push_back(button("B" + std::to_string(i)));
  }
  std::vector<int> taps;
  MButtonSetProps props = setProps("pair-end", data);
  props.onItemTap = [&](int index) { taps.push_back(index); };
  MButtonSet set(props);
  ASSERT_EQ(set.items().size(), 10u);
  // Wide enough for ten buttons side by side, so each has a visible centre, which is where QTest
  // clicks by default.
  showAt(set, 1400);
  for (MButtonSetItem* item : set.items()) {
    QTest::mouseClick(item, Qt::LeftButton);
  }
  EXPECT_EQ(taps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MButtonSet, PrimaryFillFillsABoundedRowAt44High) {
  MButtonSet set(setProps("primary-fill", {button("OK")}));
  EXPECT_TRUE(set.fills());
  showAt(set, 360);
  const MButtonSetItem* item = set.items()[0];
  EXPECT_EQ(item->geometry(), QRect(0, 0, 360, 44));
  // The fill is the brand colour, in the middle and away from the label.
  EXPECT_EQ(pixel(set, QPoint(20, 22)), token("color.semantic.type_bg.brand"));
}

TEST(MButtonSet, PairFillSharesTheWidthWithTheLargeGap) {
  MButtonSet set(setProps("pair-fill", {button("Cancel"), button("Confirm")}));
  showAt(set, 360);
  const auto items = set.items();
  const int gap = 24;  // spacing.semantic.alias.l
  // The gap is taken off before the split: (360 - 24) / 2 = 168, so the second button starts at
  // 192 and the sample at x = 200 falls 8 pixels inside it.
  EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 168, 44));
  EXPECT_EQ(items[1]->geometry(), QRect(168 + gap, 0, 168, 44));
  EXPECT_EQ(pixel(set, QPoint(10, 22)), token("color.semantic.type_bg.bg-default"));
  EXPECT_EQ(pixel(set, QPoint(200, 22)), token("color.semantic.type_bg.brand"));
}

TEST(MButtonSet, FlexWeightsShareTheRow) {
  auto props = setProps("pair-fill", {button("A"), button("B")});
  props.variant = changed("pair-fill", [](Json& json) {
    json["Item"][0]["flexWeight"] = 1;
    // One weight is a number and the other a string, and both must count. With no gap, 400 is
    // split into four parts: 100 for the first button and 300 for the second.
    json["Item"][1]["flexWeight"] = "3";
    json["layout"]["gap"] = 0;
  });
  MButtonSet set(props);
  showAt(set, 400);
  EXPECT_EQ(set.items()[0]->width(), 100);
  EXPECT_EQ(set.items()[1]->width(), 300);
}

TEST(MButtonSet, UnboundedRowKeepsContentWidthsOfAtLeastEighty) {
  auto props = setProps("pair-fill", {button("No"), button("A rather long confirmation label")});
  // Without a bounded width there is no space to share out, so the variant stops filling and each
  // button takes its content width, raised to 80 for the short label.
  props.unboundedWidth = true;
  MButtonSet set(props);
  EXPECT_FALSE(set.fills());
  showAt(set, set.sizeHint().width());
  const auto items = set.items();
  EXPECT_EQ(items[0]->width(), 80);
  EXPECT_GT(items[1]->width(), 80);
  // QRect::right() is the last pixel inside the rectangle, so one is added to reach the next free
  // pixel before the 24-pixel gap.
  EXPECT_EQ(items[1]->x(), items[0]->geometry().right() + 1 + 24);
}

TEST(MButtonSet, RowReverseShowsDataBackwardsAndTapsKeepDataIndices) {
  std::vector<int> taps;
  auto props = setProps("pair-end", {button("First"), button("Second")});
  props.variant = changed("pair-end", [](Json& json) { json["layout"]["direction"] = "row-reverse"; });
  props.onItemTap = [&](int index) { taps.push_back(index); };
  MButtonSet set(props);
  showAt(set, 400);
  const auto items = set.items();
  // items() follows the order on screen, while index() keeps the position in the data. Callers
  // handling taps rely on the second, so reversing the row must not renumber it.
  EXPECT_EQ(items[0]->index(), 1);
  EXPECT_EQ(items[1]->index(), 0);
  EXPECT_LT(items[0]->x(), items[1]->x());
  QTest::mouseClick(items[0], Qt::LeftButton);
  EXPECT_EQ(taps, std::vector<int>{1});
}

TEST(MButtonSet, ZeroGapAddsNoSpaceAndEndAlignmentPacksRight) {
  auto props = setProps("pair-end", {button("One"), button("Two")});
  // A zero gap is a real setting and must not be taken for a missing one that falls back to a
  // default gap.
  props.variant = changed("pair-end", [](Json& json) { json["layout"]["gap"] = "0px"; });
  MButtonSet set(props);
  showAt(set, 400);
  const auto items = set.items();
  EXPECT_EQ(items[1]->x(), items[0]->geometry().right() + 1);
  EXPECT_EQ(items[1]->geometry().right(), 399);
  EXPECT_EQ(items[0]->height(), 32);
}

TEST(MButtonSet, ColumnStacksButtonsWithTheGap) {
  auto props = setProps("pair-end", {button("One"), button("Two")});
  props.variant = changed("pair-end", [](Json& json) {
    json["layout"]["direction"] = "column";
    json["layout"]["horizontalAlign"] = "start";
  });
  MButtonSet set(props);
  EXPECT_TRUE(set.isColumn());
  showAt(set, 300);
  const auto items = set.items();
  EXPECT_EQ(items[0]->x(), 0);
  // The second button sits below the first by its full height plus the gap, so y is 48.
  EXPECT_EQ(items[1]->y(), 32 + 16);  // height plus spacing.semantic.alias.m
}

TEST(MButtonSet, LoadingShowsOnlyTheRingInTheDisabledLayer) {
  MButtonSet set(setProps("primary-fill", {button("Saving", MButtonStatus::loading)}));
  showAt(set, 300);
  MButtonSetItem* item = set.items()[0];
  // Loading is a separate status, yet it behaves like disabled: no focus, no pointing hand, and
  // colours from the "$disabled" layer.
  EXPECT_TRUE(item->isInert());
  EXPECT_EQ(item->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(item->cursor().shape(), Qt::ForbiddenCursor);
  EXPECT_EQ(item->stateKey(), std::optional<std::string_view>("$disabled"));
  EXPECT_DOUBLE_EQ(item->loadingRingEdge(), 16);
  EXPECT_EQ(item->look().loadingColor, token("color.semantic.type_fg.auxiliary"));
  EXPECT_EQ(pixel(set, QPoint(10, 22)), token("color.semantic.type_bg.disabled"));
  // Only the ring's colour is drawn over the fill: no white label.
  const QImage image = set.grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // ASSERT leaves the test at the first white pixel, so a failure reports one position instead
      // of flooding the output.
      ASSERT_NE(image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    }
  }
}

TEST(MButtonSet, LoadingRingEdgeWithoutLoadingSize) {
  auto withoutSize = [](std::string_view name, const std::function<void(Json&)>& more) {
    return changed(name, [&](Json& json) {
      // The size must go from both layers, since a value left in either one would still reach the
      // merged style.
      json["ItemDefaults"].erase("loadingSize");
      json["Item"][0].erase("loadingSize");
      more(json);
    });
  };
  auto props = setProps("primary-fill", {button("x", MButtonStatus::loading)});
  props.variant = withoutSize("primary-fill", [](Json&) {});
  // With no size given, the ring is 0.32 of the button height: 44 * 0.32 = 14.08. The temporary
  // set lives until the end of the statement, so the item pointer is still valid when the edge is
  // read.
  EXPECT_DOUBLE_EQ(MButtonSet(props).items()[0]->loadingRingEdge(), 44 * 0.32);

  props.variant = withoutSize("primary-fill", [](Json& json) {
    // An empty string counts as unset when layers merge, so the item's own 44-pixel height no
    // longer decides the ring. The expected edge drops from 14.08 to 12.
    json["Item"][0]["height"] = "";
    json["Item"][0]["verticalPadding"] = 8;
    json["Item"][0]["fontSize"] = 14;
  });
  EXPECT_DOUBLE_EQ(MButtonSet(props).items()[0]->loadingRingEdge(), 12);
}

TEST(MButtonSet, UnresolvableBorderWidthDrawsOnePixel) {
  auto props = setProps("primary-end", {button("Go")});
  props.variant = changed("primary-end", [](Json& json) {
    // The word cannot be read as a length, yet a border colour is set, so the border falls back to
    // one pixel instead of vanishing.
    json["Item"][0]["borderWidth"] = "thick";
    json["Item"][0]["borderColor"] = "#FF0000";
  });
  MButtonSet set(props);
  showAt(set, 200);
  MButtonSetItem* item = set.items()[0];
  EXPECT_DOUBLE_EQ(item->look().borderWidth, 1);
  // Row 0 at half the width hits the top border and keeps clear of the corners.
  EXPECT_EQ(pixel(*item, QPoint(item->width() / 2, 0)), QColor("#FF0000"));
}

TEST(MButtonSet, ForcedFocusShowsTheRingOnlyOnEnabledButtons) {
  auto props = setProps("pair-end", {button("On"), button("Off", MButtonStatus::disabled)});
  // Forcing the state shows the ring without real keyboard focus, so the window need not be
  // active. The disabled button must ignore it.
  props.forcedState = "focus";
  props.variant = changed("pair-end", [](Json& json) {
    // A grab of the set stops at its own edges, so padding is added to leave room for the ring
    // inside the image.
    json["layout"]["horizontalPadding"] = "8px";
    json["layout"]["paddingTop"] = "8px";
    json["layout"]["paddingBottom"] = "8px";
    json["layout"]["horizontalAlign"] = "start";
  });
  MButtonSet set(props);
  showAt(set, 400);
  const auto items = set.items();
  EXPECT_TRUE(items[0]->showsFocusRing());
  EXPECT_FALSE(items[1]->showsFocusRing());
  // The ring is #1677FF at 20 % over the window background, 3 wide; none round the
  // disabled button.
  const QImage image = set.grab().toImage();
  const QColor background = image.pixelColor(items[1]->x() + 10, items[1]->y() - 2);
  const QColor ring = image.pixelColor(items[0]->x() + 10, items[0]->y() - 2);
  // The alpha 0x33 is 51, and 51 / 255 = 0.2. The comparisons allow a difference of 2 per channel
  // for rounding in the painted blend.
  const QColor expected = tolm::mixColors(background, QColor("#1677FF"), 0x33 / 255.0);
  EXPECT_NEAR(ring.red(), expected.red(), 2);
  EXPECT_NEAR(ring.green(), expected.green(), 2);
  EXPECT_NEAR(ring.blue(), expected.blue(), 2);
  // Four pixels above the button is already beyond the 3-pixel ring, so the plain background must
  // show there.
  EXPECT_EQ(image.pixelColor(items[0]->x() + 10, items[0]->y() - 4), background);
}

TEST(MButtonSet, FocusRingReachesPastTheSetsEdge) {
  QWidget host;
  host.resize(300, 80);
  auto props = setProps("primary-fill", {button("OK")});
  props.forcedState = "focus";
  // The host is the parent and deletes the set, hence the plain new without a matching delete.
  auto* set = new MButtonSet(props, &host);
  set->setGeometry(10, 10, 280, 44);
  host.show();
  QApplication::processEvents();
  const QImage image = host.grab().toImage();
  const QColor background = image.pixelColor(1, 1);
  const QColor ring = image.pixelColor(150, 8);  // 2 above the set's top edge
  const QColor expected = tolm::mixColors(background, QColor("#1677FF"), 0x33 / 255.0);
  EXPECT_NEAR(ring.red(), expected.red(), 2);
  EXPECT_NEAR(ring.blue(), expected.blue(), 2);
  // The set's top edge is at y = 10 and the ring takes rows 7 to 9, so row 5 must be untouched.
  EXPECT_EQ(image.pixelColor(150, 5), background);
}

TEST(MButtonSet, HoverLightensAndPressDarkensOver120Ms) {
  MButtonSet set(setProps("primary-end", {button("Go")}));
  showAt(set, 200);
  MButtonSetItem* item = set.items()[0];
  const QColor brand = token("color.semantic.type_bg.brand");
  EXPECT_EQ(item->look().background, brand);

  // The enter event is sent by hand so that the result does not depend on where the real pointer
  // is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(item, &enter);
  EXPECT_TRUE(item->hovered());
  // look() switches to the target colour at once, while shownBackground() gives the colour of the
  // running transition. The checks below depend on that difference.
  const QColor hover = item->look().background;
  EXPECT_GT(hover.lightness(), brand.lightness());
  EXPECT_EQ(item->findChildren<QVariantAnimation*>().size(), 2u);
  EXPECT_EQ(MButtonSetItem::kAnimationMs, 120);
  EXPECT_NE(item->shownBackground(), hover);  // the change is still running
  // The running transition is stepped by hand: a loaded machine's timer would not
  // say whether 120 ms of animation passed.
  QVariantAnimation* transition = nullptr;
  for (auto* animation : item->findChildren<QVariantAnimation*>()) {
    // The item owns two animations. Asking for a running one with a single loop picks the colour
    // transition and passes over any that repeats.
    if (animation->state() == QAbstractAnimation::Running && animation->loopCount() == 1) transition = animation;
  }
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->duration(), 120);
  transition->setCurrentTime(60);
  const QColor halfway = item->shownBackground();
  EXPECT_NE(halfway, hover);
  EXPECT_GT(halfway.lightness(), brand.lightness());
  // QAbstractAnimation stops by itself when its time reaches the full duration, so the state and
  // the final colour can both be checked without waiting.
  transition->setCurrentTime(120);
  EXPECT_EQ(transition->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(item->shownBackground(), hover);

  QTest::mousePress(item, Qt::LeftButton);
  EXPECT_TRUE(item->pressed());
  // The pointer is still over the button, yet the result is darker than the brand colour and not
  // just darker than hover: the active rule works from the base colour and replaces hover.
  EXPECT_LT(item->look().background.lightness(), brand.lightness());
  QTest::mouseRelease(item, Qt::LeftButton);
  EXPECT_FALSE(item->pressed());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item, &leave);
  EXPECT_FALSE(item->hovered());
  EXPECT_EQ(item->look().background, brand);
}

TEST(MButtonSet, InertButtonsTakeNoHoverPressOrTap) {
  int taps = 0;
  auto props = setProps("primary-end", {button("Go", MButtonStatus::disabled)});
  props.onItemTap = [&](int) { ++taps; };
  MButtonSet set(props);
  showAt(set, 200);
  MButtonSetItem* item = set.items()[0];
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(item, &enter);
  // The pointer and the keyboard are both tried against one counter, so a tap let through by
  // either would show.
  QTest::mouseClick(item, Qt::LeftButton);
  QTest::keyClick(item, Qt::Key_Space);
  EXPECT_FALSE(item->hovered());
  EXPECT_EQ(taps, 0);
}

TEST(MButtonSet, KeyboardActivatesAndShowsTheHighlight) {
  int taps = 0;
  auto props = setProps("primary-end", {button("Go")});
  props.onItemTap = [&](int) { ++taps; };
  MButtonSetDataItem& data = props.data[0];
  // The identifier has to be in the data before the set is constructed, because the set is built
  // from these props. It ends up as the button's object name.
  data.semanticIdentifier = "common.version.dialog.primary";
  MButtonSet set(props);
  showAt(set, 200);
  MButtonSetItem* item = set.items()[0];
  EXPECT_EQ(item->objectName(), QString("common.version.dialog.primary"));
  EXPECT_EQ(item->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(item->cursor().shape(), Qt::PointingHandCursor);
  // The tab reason marks this as keyboard focus, which is what turns the highlight on. Sending the
  // event directly works even if the window system never activates the window.
  QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
  QApplication::sendEvent(item, &focus);
  EXPECT_TRUE(item->focusHighlight());
  EXPECT_TRUE(item->showsFocusRing());
  QTest::keyClick(item, Qt::Key_Return);
  QTest::keyClick(item, Qt::Key_Space);
  EXPECT_EQ(taps, 2);
}

TEST(MButtonSet, EachButtonIsOneAccessibleButtonNamedByItsLabel) {
  int taps = 0;
  MButtonSetDataItem primary = button("Update");
  primary.semanticIdentifier = "common.version.dialog.primary";
  auto props = setProps("pair-end", {primary, button("Later", MButtonStatus::loading)});
  props.onItemTap = [&](int) { ++taps; };
  MButtonSet set(props);
  const auto items = set.items();

  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(items[0]);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), QString("Update"));
  EXPECT_EQ(items[0]->objectName(), QString("common.version.dialog.primary"));
  // Label and icon are painted parts of the button and must not show up as accessible children, or
  // the name could be read twice.
  EXPECT_EQ(node->childCount(), 0);
  EXPECT_FALSE(node->state().disabled);
  EXPECT_TRUE(node->state().focusable);
  // A press from assistive technology must end in the same callback as a click.
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(taps, 1);

  QAccessibleInterface* inert = QAccessible::queryAccessibleInterface(items[1]);
  EXPECT_TRUE(inert->state().disabled);
  // An inert button offers no actions at all, so assistive technology has nothing to trigger.
  EXPECT_TRUE(inert->actionInterface()->actionNames().isEmpty());
  EXPECT_EQ(inert->text(QAccessible::Name), QString("Later"));  // no identifier: the label
}

TEST(MButtonSet, IconsPathsDrawUntintedAndUnknownNamesLeaveNoGap) {
  QTemporaryDir root;
  QImage dot(4, 4, QImage::Format_ARGB32);
  dot.fill(QColor("#00C000"));
  ASSERT_TRUE(dot.save(root.filePath("dot.png")));
  // The asset root is shared by the whole process, so it is cleared again at the end of the test;
  // otherwise later tests would look for images in a deleted folder.
  tolm::micon::setAssetRoot(root.path());

  auto labelled = [](std::optional<std::string> icon) {
    MButtonSetDataItem data = button("Label");
    data.icon = std::move(icon);
    return data;
  };
  MButtonSet plain(setProps("text-muted", {labelled(std::nullopt)}));
  MButtonSet unknown(setProps("text-muted", {labelled("noSuchGlyph")}));
  MButtonSet image(setProps("text-muted", {labelled("dot.png")}));
  // Equal hints show that an unknown name reserves neither the icon's width nor the gap beside it.
  EXPECT_EQ(unknown.items()[0]->sizeHint(), plain.items()[0]->sizeHint());
  const MButtonSetItem* withImage = image.items()[0];
  const double iconSize = withImage->look().iconSize;
  EXPECT_DOUBLE_EQ(iconSize, 14);  // caption 12 + 2
  // A found image widens the button by the icon plus its gap: 14 + 8 = 22 pixels.
  EXPECT_EQ(withImage->sizeHint().width(),
            plain.items()[0]->sizeHint().width() + static_cast<int>(iconSize) + 8);
  showAt(image, image.sizeHint().width());
  // x = 7 is the middle of the 14-pixel icon at the left edge. The pure green shows that the image
  // was scaled up without taking on the text colour.
  EXPECT_EQ(pixel(image, QPoint(7, image.height() / 2)), QColor("#00C000"));
  tolm::micon::setAssetRoot({});
}

TEST(MButtonSet, SetWidthLimitsRaiseTheMaximumToTheMinimum) {
  auto props = setProps("primary-end", {button("Go")});
  props.variant = changed("primary-end", [](Json& json) {
    json["layout"]["minWidth"] = "200px";
    // The maximum is below the minimum here. The minimum wins, so both limits become 200 and the
    // set has a fixed width.
    json["layout"]["maxWidth"] = 100;
  });
  MButtonSet set(props);
  EXPECT_EQ(set.minimumWidth(), 200);
  EXPECT_EQ(set.maximumWidth(), 200);
}

TEST(MButtonSet, BreakpointsFollowTheWindowWidth) {
  auto props = setProps("pair-end", {button("One"), button("Two")});
  props.variant = changed("pair-end", [](Json& json) {
    json["layout"]["gap"] = 0;
    // The breakpoint's id is the link to the overrides: "wide" applies from a width of 600 and
    // replaces just the gap.
    json["breakpoints"] = Json::parse(R"([{"id": "wide", "minWidth": 600}])");
    json["responsiveOverrides"] = Json::parse(R"({"layout": {"wide": {"gap": 40}}})");
  });
  QWidget window;
  window.resize(400, 100);
  auto* set = new MButtonSet(props, &window);
  set->setGeometry(0, 0, 300, 40);
  window.show();
  QApplication::processEvents();
  // The items are fetched afresh on each call, so the measurement does not rely on old pointers
  // surviving a change of breakpoint.
  auto gap = [&] { return set->items()[1]->x() - set->items()[0]->geometry().right() - 1; };
  EXPECT_EQ(gap(), 0);
  window.resize(800, 100);  // the set itself keeps its width
  QApplication::processEvents();
  EXPECT_EQ(gap(), 40);
}

TEST(MButtonSet, BackgroundAndPaddingSurroundTheButtons) {
  auto props = setProps("primary-end", {button("Go")});
  props.variant = changed("primary-end", [](Json& json) {
    json["layout"]["horizontalPadding"] = "spacing.semantic.alias.m";
    json["layout"]["paddingTop"] = 4;
    json["layout"]["paddingBottom"] = 4;
    json["appearance"]["backgroundColor"] = "#EEEEEE";
  });
  MButtonSet set(props);
  showAt(set, 300);
  // Right-aligned in 300 pixels with 16 of padding, the last pixel of the button is at 283.
  EXPECT_EQ(set.items()[0]->geometry().right(), 300 - 16 - 1);
  EXPECT_EQ(set.items()[0]->y(), 4);
  // The height is the 32-pixel button plus 4 of padding above and below.
  EXPECT_EQ(set.height(), 40);
  EXPECT_EQ(pixel(set, QPoint(2, 2)), QColor("#EEEEEE"));
}

// The set in a host of `width` that lays it out like a dialog footer would.
struct Hosted {
  Hosted(MButtonSetProps props, int width) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    set = new MButtonSet(std::move(props));
    layout->addWidget(set);
    // The stretch takes the spare height, so the set gets the height it asks for instead of being
    // pulled to fill the host.
    layout->addStretch(1);
    // A fixed width holds the host narrow even if the set asks for more, which is the crowding the
    // tests want.
    host.setFixedWidth(width);
    host.show();
    QApplication::processEvents();
  }
  QWidget host;
  MButtonSet* set = nullptr;
};

std::vector<MButtonSetDataItem> twelveButtons() {
  std::vector<MButtonSetDataItem> data;
  // Twelve is again more than the ten that are shown, so the row is as crowded as it can get.
  for (int i = 1; i <= 12; ++i) data.push_back(button("Button " + std::to_string(i)));
  return data;
}

TEST(MButtonSet, CrowdedSetsNeverOverlapTheirButtons) {
  const auto wrapping = changed("primary-fill", [](Json& json) { json["layout"]["wrap"] = "wrap"; });
  struct Case {
    const char* name;
    tolm::VariantConfig variant;
    bool wraps;
  };
  for (const Case& c : std::vector<Case>{{"pair-end", tolm::mbutton_set::getTolmVariant("pair-end"), false},
                                         {"primary-fill", tolm::mbutton_set::getTolmVariant("primary-fill"), false},
                                         {"wrap", wrapping, true}}) {
    SCOPED_TRACE(c.name);
    auto props = setProps("primary-fill", twelveButtons());
    props.variant = c.variant;
    Hosted hosted(props, 320);
    const auto items = hosted.set->items();
    ASSERT_EQ(items.size(), 10u);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_GE(items[i]->width(), items[i]->minimumWidth()) << i;
      // A minimum width of zero would pass the check above, so this also rules out buttons
      // squeezed to almost nothing.
      EXPECT_GT(items[i]->width(), 20) << i;
      for (size_t j = i + 1; j < items.size(); ++j) {
        // QRect::intersects needs a shared pixel, so buttons that merely touch, as with no gap,
        // still pass.
        EXPECT_FALSE(items[i]->geometry().intersects(items[j]->geometry())) << i << " and " << j;
      }
    }
    if (c.wraps) {
      // Runs: every button inside the set's width, the set as tall as its runs.
      for (MButtonSetItem* item : items) EXPECT_LE(item->geometry().right(), hosted.set->width() - 1);
      EXPECT_GE(hosted.set->heightForWidth(320), items.back()->geometry().bottom());
    } else {
      // One row: the set asks for the width its buttons need, so the host can act.
      int least = 0;
      // Gaps and padding are left out of the sum, so it is a lower bound for the set's own
      // minimum.
      for (MButtonSetItem* item : items) least += item->minimumWidth();
      EXPECT_GE(hosted.set->minimumSizeHint().width(), least);
      EXPECT_GT(hosted.set->minimumSizeHint().width(), 320);
    }
  }
}

TEST(MButtonSet, ANewlineInALabelBreaksWhereThereIsRoomElseSeparates) {
  MButtonSet joined(setProps("secondary-outline", {button("Line one Line two")}));
  MButtonSet oneLine(setProps("secondary-outline", {button("Line one\nLine two")}));
  showAt(joined, 300);
  showAt(oneLine, 300);
  // One line: the break reads as a space, never as glued words.
  EXPECT_EQ(oneLine.items()[0]->sizeHint(), joined.items()[0]->sizeHint());
  // The accessible name gets the same replacement as the painted text, so a screen reader hears
  // separate words too.
  EXPECT_EQ(oneLine.items()[0]->accessibleName(), QString("Line one Line two"));

  // A carriage return with a newline must count as one break; two would leave an empty line
  // between the words.
  MButtonSetDataItem twoLines = button("Line one\r\nLine two");
  twoLines.maxLines = 2;
  // With an automatic height the button can grow with its lines. The single-line button gets the
  // same settings, so the two hints differ by the extra line alone.
  twoLines.height = "auto";
  MButtonSetDataItem single = button("Line one");
  single.maxLines = 2;
  single.height = "auto";
  MButtonSet broken(setProps("secondary-outline", {twoLines, single}));
  showAt(broken, 400);
  const auto items = broken.items();
  // Two lines: as wide as the longer line, one line box taller than a single line.
  EXPECT_LT(items[0]->sizeHint().width(), joined.items()[0]->sizeHint().width());
  // One more line adds 14 * 1.25 = 17.5 pixels. Size hints are whole numbers, hence the tolerance
  // of 1.
  EXPECT_NEAR(items[0]->sizeHint().height() - items[1]->sizeHint().height(), 14 * 1.25, 1);
}

TEST(MButtonSet, FocusRingIsNotCutByATightParent) {
  QWidget host;
  host.resize(300, 100);
  auto* tight = new QWidget(&host);  // exactly the set's size, no room for the ring
  tight->setGeometry(20, 20, 260, 44);
  auto* set = new MButtonSet(setProps("primary-fill", {button("OK")}), tight);
  set->setGeometry(0, 0, 260, 44);
  // Qt gives a widget keyboard focus only while its window is active, so the real setFocus call
  // below needs an active host.
  tolm_test::showActive(host);
  QApplication::processEvents();
  MButtonSetItem* item = set->items()[0];
  item->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_TRUE(item->showsFocusRing());
  const QImage image = host.grab().toImage();
  const QColor background = image.pixelColor(1, 1);
  const QColor expected = tolm::mixColors(background, QColor("#1677FF"), 0x33 / 255.0);
  // The tight parent covers x 20 to 279 and y 20 to 63, so these four points lie outside it, where
  // a child painted in the normal way would be clipped.
  for (const QPoint at : {QPoint(150, 18), QPoint(150, 65), QPoint(18, 40), QPoint(281, 40)}) {
    const QColor ring = image.pixelColor(at);  // 2 outside the tight parent, on each side
    EXPECT_NEAR(ring.red(), expected.red(), 2) << at.x() << "," << at.y();
    EXPECT_NEAR(ring.blue(), expected.blue(), 2) << at.x() << "," << at.y();
  }
  EXPECT_EQ(image.pixelColor(150, 15), background);
  // A click takes the focus without the ring.
  item->clearFocus();
  QTest::mouseClick(item, Qt::LeftButton);
  EXPECT_FALSE(item->showsFocusRing());
  // The ring must also disappear from the area outside the parent, so the pixel that showed it
  // before has to be background again.
  EXPECT_EQ(host.grab().toImage().pixelColor(150, 18), background);
}

}  // namespace
