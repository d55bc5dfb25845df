/*
 * Drives MSwitch with props, controllers, clicks and keys, and compares its resolved style, value
 * and paint. The value lives in a controller, either the caller's or one the switch owns, and
 * whether a tap changes it depends on which is used and on whether a callback is set.
 * targetPaint() gives the look a change is heading for, while currentPaint() and thumbRect() give
 * the look at this moment, so tests of running changes read the latter. Most tests need no
 * waiting, as the animation is inspected or moved by hand.
 */
#include "tests/app/component_kit/focus_ring_probe.h"
#include "app/component_kit/components/mswitch/mswitch.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QVariantAnimation>
#include <memory>
#include <optional>
#include <vector>

#include "app/component_kit/theme/color_derivation.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

const QColor kBrand("#1677FF");
const QColor kSubtle("#E5E6EB");
// Same value as kSubtle: in the default variant the disabled track and the off track look alike.
const QColor kDisabledBg("#E5E6EB");

// The default variant with layout/appearance entries replaced.
VariantConfig withStyle(const Json& layout, const Json& appearance = Json::object()) {
  // Works on copies of the stock maps and replaces whole top-level entries, so what isn't named
  // keeps its stock value. A nested entry such as "$hover" is replaced as a unit, not merged.
  Json l = mswitch::getTolmVariant("default-switch").layout();
  Json a = mswitch::getTolmVariant("default-switch").appearance();
  for (const auto& [k, v] : layout.items()) l[k] = v;
  for (const auto& [k, v] : appearance.items()) a[k] = v;
  return mswitch::getTolmVariant("default-switch").copyWith({.layout = l, .appearance = a});
}

// The point lies inside the 44 x 24 switch, in its left half, whether the thumb is on the left or
// the right.
void click(MSwitch& s) { QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10)); }

TEST(MSwitchStatus, ParseNormalisesToTwoStates) {
  // "loading" has no state of its own and becomes "disabled". Spaces are trimmed, but case counts:
  // "DISABLED" is an unknown word and so "normal".
  const std::vector<std::pair<QString, QString>> cases = {
      {"normal", "normal"}, {" loading ", "disabled"}, {"disabled", "disabled"},
      {"", "normal"},       {"DISABLED", "normal"},    {"busy", "normal"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(MSwitchStatus::parse(in), out) << in.toStdString();
}

TEST(MSwitch, DefaultVariantGeometryAndColours) {
  MSwitchProps props;
  MSwitch off(props);
  const auto& s = off.style();
  EXPECT_EQ(off.size(), QSize(44, 24));
  EXPECT_DOUBLE_EQ(s.thumbDiameter, 20);  // 23 capped by 24 - 2*2
  // The thumb keeps 3 pixels from the side it rests on: it spans x 3 to 23 when off and 21 to 41
  // when on.
  EXPECT_DOUBLE_EQ(off.thumbRect().left(), 3);
  EXPECT_EQ(hex(off.targetPaint().track), hex(kSubtle));
  ASSERT_TRUE(off.targetPaint().shadow.has_value());
  // hex() writes the alpha last, so the final FF means an opaque shadow.
  EXPECT_EQ(hex(*off.targetPaint().shadow), "#C0C4CCFF");
  EXPECT_DOUBLE_EQ(s.shadowDy, 2);
  EXPECT_DOUBLE_EQ(s.shadowBlur, 4);

  props.isOpen = true;
  MSwitch on(props);
  EXPECT_EQ(hex(on.targetPaint().track), hex(kBrand));
  EXPECT_FALSE(on.targetPaint().shadow.has_value());
  EXPECT_DOUBLE_EQ(on.thumbRect().right(), 44 - 3);
  // The painted pill: the track colour in the middle of the off side's right half.
  QImage image = on.grab().toImage();
  // The thumb of a switch that is on starts at x = 21, so x = 8 is bare track, and y = 12 is half
  // of its height.
  EXPECT_EQ(hex(image.pixelColor(8, 12)), hex(kBrand));
}

TEST(MSwitch, ControllerModes) {
  struct Case {
    const char* name;
    bool external;
    bool withCallback;
    bool valueAfterTap;
    std::vector<bool> callbacks;
  };
  // With a callback and no controller the tap only reports the wanted value and the switch stays
  // as it was. In the other three rows the tap moves the switch itself, and the last one does
  // both.
  const std::vector<Case> cases = {
      {"owned", false, false, true, {}},
      {"controlled by property", false, true, false, {true}},
      {"external", true, false, true, {}},
      {"external with callback", true, true, true, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSwitchController external(false);
    std::vector<bool> calls;
    MSwitchProps props;
    if (c.external) props.controller = &external;
    if (c.withCallback) props.onChanged = [&](bool v) { calls.push_back(v); };
    // Held by pointer so that the switch can be destroyed in the middle of the test while the
    // controller lives on.
    auto s = std::make_unique<MSwitch>(props);
    s->show();
    click(*s);
    EXPECT_EQ(s->effectiveValue(), c.valueAfterTap);
    // Qt's own checked flag has to follow the controller's value, since other code may read
    // either.
    EXPECT_EQ(s->isChecked(), c.valueAfterTap);
    EXPECT_EQ(calls, c.callbacks);
    EXPECT_EQ(s->ownsController(), !c.external);
    if (c.external) EXPECT_TRUE(external.value());
    s.reset();
    // The caller's controller outlives the switch and no listener is left on it.
    EXPECT_EQ(external.listenerCount(), 0);
    // Sets the controller after the switch is gone; a listener left behind would be called on a
    // destroyed object.
    external.setValue(false);
  }
}

TEST(MSwitch, PropertyChangesFollowOwnedControllerEvenWithCallback) {
  MSwitchProps props;
  MSwitch uncontrolled(props);
  // Without a callback a changed isOpen still moves the switch, through the controller it owns.
  props.isOpen = true;
  uncontrolled.setProps(props);
  EXPECT_TRUE(uncontrolled.effectiveValue());

  // Controlled: the tap only reports; the caller moves the switch.
  MSwitchProps controlled;
  bool reported = false;
  controlled.onChanged = [&](bool v) { reported = v; };
  MSwitch s(controlled);
  s.show();
  click(s);
  EXPECT_TRUE(reported);
  EXPECT_FALSE(s.effectiveValue());
  // The refused tap must not even start a move: the target position is still that of the off side.
  EXPECT_DOUBLE_EQ(s.targetPaint().thumbLeft, 3);
  controlled.isOpen = true;
  s.setProps(controlled);
  EXPECT_TRUE(s.effectiveValue());
  EXPECT_TRUE(s.controller()->value());  // the owned controller follows isOpen too
  EXPECT_EQ(s.animation()->duration(), 150);
  EXPECT_EQ(s.animation()->state(), QAbstractAnimation::Running);
  // The resting place when on: 44 wide, less 3 for the margin and 20 for the thumb, gives 21.
  EXPECT_DOUBLE_EQ(s.targetPaint().thumbLeft, 44 - 3 - 20);
}

TEST(MSwitch, ExternalControllerMovesTheSwitch) {
  MSwitchController external(false);
  MSwitchProps props;
  props.controller = &external;
  MSwitch s(props);
  external.setValue(true);
  EXPECT_TRUE(s.isChecked());
  EXPECT_EQ(hex(s.targetPaint().track), hex(kBrand));
  // Replacing the external controller by none makes an owned one from isOpen.
  props.controller = nullptr;
  // The external controller holds true at this point, so a false result shows that the new value
  // comes from isOpen and isn't carried over.
  props.isOpen = false;
  s.setProps(props);
  EXPECT_TRUE(s.ownsController());
  EXPECT_FALSE(s.effectiveValue());
  EXPECT_EQ(external.listenerCount(), 0);
}

TEST(MSwitch, AnimationDurations) {
  // Fractions are rounded, 150.4 to 150, and a negative duration is raised to 0.
  const std::vector<std::pair<Json, int>> cases = {{150, 150}, {150.4, 150}, {-5, 0}, {300, 300}, {"", 150}};
  for (const auto& [value, ms] : cases) {
    SCOPED_TRACE(value.dump());
    MSwitchProps props;
    props.variant = withStyle({{"animationDuration", value}});
    MSwitch s(props);
    EXPECT_EQ(s.style().animationMs, ms);
    props.isOpen = true;
    s.setProps(props);
    if (ms == 0) {
      // With a duration of 0 no animation is started, so the thumb has to be in place when
      // setProps returns.
      EXPECT_NE(s.animation()->state(), QAbstractAnimation::Running);
      EXPECT_DOUBLE_EQ(s.thumbRect().left(), 44 - 3 - 20);  // at once
    } else {
      EXPECT_EQ(s.animation()->duration(), ms);
      EXPECT_EQ(s.animation()->state(), QAbstractAnimation::Running);
      EXPECT_EQ(s.animation()->easingCurve(), MSwitch::easeInOut());
      // No event loop has run since setProps, so the thumb can't have reached 21 yet.
      EXPECT_LT(s.thumbRect().left(), 44 - 3 - 20);  // still on its way
    }
  }
}

// Half way through a change the shadow is painted half way between the two looks; a
// shadow that comes or goes keeps its own colour and fades.
TEST(MSwitch, ShadowFadesWhenOneSideHasNone) {
  struct Case {
    const char* what;
    Json appearance;
    bool from;  // the value before the change
    std::optional<QColor> halfWay;
  };
  const QColor grey("#C0C4CC");
  // The middle of alpha 255 and 0 is about 128 with the grey unchanged, in both directions. Red
  // and blue meet at (128, 0, 128), and two transparent colours give no shadow at all rather than
  // an invisible one.
  const std::vector<Case> cases = {
      {"off to on: the shadow goes", Json::object(), false, QColor(grey.red(), grey.green(), grey.blue(), 128)},
      {"on to off: the shadow comes", Json::object(), true, QColor(grey.red(), grey.green(), grey.blue(), 128)},
      {"both sides shadowed", {{"activeThumbShadowColor", "#FF0000"}, {"thumbShadowColor", "#0000FF"}}, false,
       QColor(128, 0, 128)},
      {"neither side shadowed", {{"activeThumbShadowColor", "transparent"}, {"thumbShadowColor", "transparent"}},
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MSwitchProps props;
    // A duration of 1000 makes time 500 the exact middle, and a symmetric ease-in-out curve has
    // covered half of the way there.
    props.variant = withStyle({{"animationDuration", 1000}}, c.appearance);
    props.isOpen = c.from;
    MSwitch s(props);
    props.isOpen = !c.from;
    s.setProps(props);
    ASSERT_EQ(s.animation()->state(), QAbstractAnimation::Running);
    const_cast<QVariantAnimation*>(s.animation())->setCurrentTime(500);  // the curve's middle: t = 0.5
    const std::optional<QColor> shadow = s.currentPaint().shadow;
    ASSERT_EQ(shadow.has_value(), c.halfWay.has_value());
    if (!shadow) continue;
    // Half of 255 is 127.5, so a tolerance of 1 allows rounding either way.
    EXPECT_NEAR(shadow->red(), c.halfWay->red(), 1);
    EXPECT_NEAR(shadow->green(), c.halfWay->green(), 1);
    EXPECT_NEAR(shadow->blue(), c.halfWay->blue(), 1);
    EXPECT_NEAR(shadow->alpha(), c.halfWay->alpha(), 1);
  }
}

TEST(MSwitch, ThumbSizeAndBorder) {
  // The inner height caps the diameter: 10 fits and is kept, while 30 becomes 24 - 2*2 = 20. A
  // negative size is raised to 0.
  const std::vector<std::pair<Json, double>> sizes = {{10, 10}, {30, 20}, {-4, 0}, {"", 20}};
  for (const auto& [value, diameter] : sizes) {
    MSwitchProps props;
    props.variant = withStyle({{"thumbSize", value}});
    MSwitch s(props);
    EXPECT_DOUBLE_EQ(s.style().thumbDiameter, diameter) << value.dump();
  }
  // A transparent border colour draws no border even with width 1.
  MSwitchProps props;
  props.isOpen = true;
  props.variant = withStyle({}, {{"borderWidth", 1}, {"borderColor", "transparent"}});
  MSwitch s(props);
  EXPECT_DOUBLE_EQ(s.style().thumbDiameter, 18);  // 24 - 2*2 - 2*1
  QImage image = s.grab().toImage();
  // Samples the middle of the top edge, where a border would be. The track colour there shows that
  // none is drawn, although its width still makes the thumb smaller.
  EXPECT_EQ(hex(image.pixelColor(22, 0)), hex(kBrand));
  // The duration of 0 makes the new look apply at once; otherwise the grab could catch a blend of
  // old and new colours.
  props.variant = withStyle({{"animationDuration", 0}}, {{"borderWidth", 1}, {"borderColor", "#FF0000"}});
  s.setProps(props);
  image = s.grab().toImage();
  EXPECT_EQ(hex(image.pixelColor(22, 0)), "#FF0000FF");
}

TEST(MSwitch, LoadingLooksAndBehavesDisabled) {
  MSwitchProps props;
  props.status = "loading";
  props.semanticIdentifier = " settings.zero_log.switch ";
  bool called = false;
  props.onChanged = [&](bool) { called = true; };
  MSwitch s(props);
  s.show();
  EXPECT_TRUE(s.isDisabled());
  click(s);
  // A toggle from code is refused just like the click, so a disabled switch can't be changed by
  // either way in.
  s.toggle();
  EXPECT_FALSE(called);
  EXPECT_FALSE(s.isEnabled());
  EXPECT_EQ(s.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(hex(s.targetPaint().track), hex(kDisabledBg));
  // The identifier is trimmed and becomes the object name.
  EXPECT_EQ(s.objectName(), "settings.zero_log.switch");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&s);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->state().disabled);
  // The switch stays checkable while disabled, so assistive tools can still present it as
  // something with an on and off state.
  EXPECT_TRUE(node->state().checkable);
}

TEST(MSwitch, HoverPressAndFocusFlags) {
  MSwitchProps props;
  props.variant = withStyle({}, {{"$hover", {{"trackColor", "#00FF00"}}}, {"$active", {{"trackColor", "#0000FF"}}}});
  MSwitch s(props);
  s.show();
  // Sent by hand so that the test doesn't depend on where the real pointer is.
  QHoverEvent hoverEnter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
  QApplication::sendEvent(&s, &hoverEnter);
  EXPECT_TRUE(s.hovered());
  EXPECT_EQ(hex(s.targetPaint().track), "#00FF00FF");
  QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_TRUE(s.pressed());
  // The pointer is still over the switch, so hover and press apply together and the pressed colour
  // wins.
  EXPECT_EQ(hex(s.targetPaint().track), "#0000FFFF");
  QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(s.pressed());
  // The release completes the tap, and as there is no callback the owned controller takes the new
  // value.
  EXPECT_TRUE(s.effectiveValue());
  QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(5, 5));
  QApplication::sendEvent(&s, &hoverLeave);
  EXPECT_FALSE(s.hovered());
}

// Space and Enter on the focused switch tap it, once per press; a disabled switch
// ignores them.
TEST(MSwitch, SpaceAndEnterTapTheFocusedSwitch) {
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    std::vector<bool> asked;
    MSwitchProps props;
    props.onChanged = [&](bool on) { asked.push_back(on); };
    MSwitch s(props);
    tolm_test::showActive(s);
    s.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&s, key);
    // A key click is a press and a release; a list with one entry shows that only one of them
    // taps.
    EXPECT_EQ(asked, std::vector<bool>{true}) << "controlled by its property: the caller is asked";
    // Marked as a repeat and sent without a release, like the events a held key produces.
    QKeyEvent held(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
    QApplication::sendEvent(&s, &held);
    EXPECT_EQ(asked.size(), 1u) << "a held key taps once";

    MSwitch owned(MSwitchProps{});
    tolm_test::showActive(owned);
    owned.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&owned, key);
    // Without a callback the key moves the switch itself, and a second press brings it back.
    EXPECT_TRUE(owned.effectiveValue());
    QTest::keyClick(&owned, key);
    EXPECT_FALSE(owned.effectiveValue());

    props.status = "disabled";
    asked.clear();
    // The key event goes straight to the switch, so it is the disabled state and not a lack of
    // focus that has to stop it.
    MSwitch off(props);
    QTest::keyClick(&off, key);
    EXPECT_TRUE(asked.empty());
  }
}

TEST(MSwitch, FocusRingForTheKeyboardOnly) {
  QWidget host;
  host.resize(100, 60);
  auto* toggle = new MSwitch(MSwitchProps{}, &host);
  toggle->move(0, 0);  // at the host's corner: the ring still shows on the inner sides
  tolm_test::showActive(host);
  QApplication::processEvents();
  toggle->setFocus(Qt::TabFocusReason);
  QWidget* ring = tolm_test::shownFocusRing(host);
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible());
  // The ring's rectangle starts at -3, -3, so the host clips its top and left sides; the samples
  // below are taken under the switch.
  EXPECT_EQ(tolm_test::shownFocusRing(host)->geometry(), QRect(QPoint(0, 0), toggle->size()).adjusted(-3, -3, 3, 3));
  const QImage image = host.grab().toImage();
  // Far enough from the 44 x 24 switch and its ring to be plain host background.
  const QColor background = image.pixelColor(90, 50);
  // The ring is translucent, so the expected colour is a mix with the background; 0x33 / 255 is 51
  // / 255 = 0.2.
  const QColor expected = tolm::mixColors(background, QColor("#1677FF"), 0x33 / 255.0);
  // At y = 25, inside the 3 pixels the ring adds below the switch, and at half the width, away
  // from the rounded corners.
  const QColor below = image.pixelColor(toggle->width() / 2, toggle->height() + 1);
  EXPECT_NEAR(below.blue(), expected.blue(), 2);
  EXPECT_NEAR(below.red(), expected.red(), 2);
  toggle->clearFocus();
  EXPECT_EQ(tolm_test::shownFocusRing(host), nullptr);
  // A click gives focus too, but for a mouse reason, so the switch has focus and no ring is shown.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle->hasFocus());
  EXPECT_EQ(tolm_test::shownFocusRing(host), nullptr);
}

}  // namespace
}  // namespace tolm
