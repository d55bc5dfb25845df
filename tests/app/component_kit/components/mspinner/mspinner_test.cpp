/*
 * Builds MSpinner widgets from props and checks which child does the drawing, the arc or a turning
 * icon, with what stroke, colour and size, and how the animation that drives the turn is set up.
 * One helper fills props with a stock variant and the shared theme, the other parses a variant
 * from inline JSON so that a test can leave out or spoil a single entry. State is read straight
 * after construction or setProps, with no event loop in between, so the results don't hang on
 * elapsed time.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QVariantAnimation>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/mspinner/indeterminate_arc.h"
#include "app/component_kit/components/mspinner/m_spinner.h"
#include "app/component_kit/components/mspinner/mspinner_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

using tolm::MSpinner;
using tolm::MSpinnerProps;

// An unknown variant name is no error here: the lookup falls back to the default spinner, as the
// first test shows.
MSpinnerProps spinnerProps(std::string_view variant = "default-spinner") {
  MSpinnerProps props;
  props.variant = tolm::mspinner::getTolmVariant(variant);
  // Only an address is kept in the props, so the theme has to outlive each spinner built from
  // them.
  props.theme = &tolm::tolmTheme();
  return props;
}

tolm::VariantConfig variantFrom(const char* json) {
  // Precondition: json must be text that fromJson accepts, since the result is dereferenced
  // straight away.
  return *tolm::VariantConfig::fromJson(tolm::Json::parse(json));
}

TEST(MSpinnerVariants, UnknownNamesGiveTheDefaultSpinner) {
  const auto& table = tolm::mspinner::tolmVariants();
  EXPECT_EQ(table.names(), (std::vector<std::string>{"default-spinner", "compact-spinner"}));
  // Compares storage, not content, so an unknown name has to lead to the very same stored variant
  // and not to an equal copy.
  EXPECT_TRUE(tolm::mspinner::getTolmVariant("nope").sharesStorageWith(
      tolm::mspinner::getTolmVariant("default-spinner")));
  EXPECT_TRUE(tolm::mspinner::getTolmVariant("compact-spinner").layout()["strokeWidth"].is_number());
}

TEST(MSpinner, DefaultIsATwentyFourArcInTheBrandColour) {
  MSpinner spinner(spinnerProps());
  EXPECT_EQ(spinner.objectName(), QString("mspinner"));
  EXPECT_EQ(spinner.size(), QSize(24, 24));
  ASSERT_NE(spinner.arc(), nullptr);
  EXPECT_EQ(spinner.rotatingIcon(), nullptr);
  EXPECT_EQ(spinner.arc()->objectName(), QString("mspinner-arc"));
  EXPECT_EQ(spinner.arc()->geometry(), QRect(0, 0, 24, 24));
  EXPECT_DOUBLE_EQ(spinner.arc()->strokeWidth(), 3);
  EXPECT_EQ(spinner.arc()->color(), QColor("#1677FF"));

  // What is painted is the brand colour.
  const QImage image = spinner.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // Starts at alpha 0, so the first pixel with any paint replaces it. Smoothed edge pixels have a
  // lower alpha than the body of the stroke, so the search ends on a pixel that shows the pure
  // colour.
  QColor strongest(Qt::transparent);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).alpha() > strongest.alpha()) {
        strongest = image.pixelColor(x, y);
      }
    }
  }
  EXPECT_EQ(strongest.alpha(), 255);
  EXPECT_EQ(strongest.name(), QString("#1677ff"));

  MSpinner compact(spinnerProps("compact-spinner"));
  EXPECT_DOUBLE_EQ(compact.arc()->strokeWidth(), 2);
}

TEST(MSpinner, StrokeFallsBackToAtwelfthOfTheEdgeButAtLeastOne) {
  // The fallback stroke is edge / 12, raised to 1 when smaller: 6 / 12 = 0.5 becomes 1, 48 / 12 =
  // 4 and 24 / 12 = 2.
  for (auto [edge, stroke] : {std::pair{6.0, 1.0}, std::pair{48.0, 4.0}, std::pair{24.0, 2.0}}) {
    MSpinnerProps props = spinnerProps();
    // Empty maps leave strokeWidth and the colours unset, which is what makes the spinner use its
    // fallbacks. The stock variant would give 3 at edge 24 and hide the rule.
    props.variant = variantFrom(R"({"layout": {}, "appearance": {}})");
    props.size = edge;
    MSpinner spinner(props);
    EXPECT_DOUBLE_EQ(spinner.arc()->strokeWidth(), stroke) << edge;
    EXPECT_EQ(spinner.arc()->color(), QColor("#1677FF"));
    EXPECT_FALSE(spinner.arc()->track().has_value());
  }
}

TEST(MSpinner, IconTurnsInItsOwnColoursAndBlankIconDrawsTheArc) {
  MSpinnerProps props = spinnerProps();
  // A name made of spaces only counts as no icon, so the arc is drawn.
  props.icon = "   ";
  EXPECT_NE(MSpinner(props).arc(), nullptr);

  // Surrounding spaces are trimmed before the icon is looked up, hence the plain "refresh"
  // expected below.
  props.icon = " refresh ";
  props.size = 32;
  MSpinner spinner(props);
  ASSERT_NE(spinner.rotatingIcon(), nullptr);
  const tolm::MIcon* icon = spinner.rotatingIcon();
  EXPECT_EQ(icon->objectName(), QString("mspinner-icon"));
  EXPECT_EQ(icon->props().icon, "refresh");
  EXPECT_FALSE(icon->tint().has_value());
  EXPECT_EQ(icon->size(), QSize(32, 32));
  EXPECT_FALSE(icon->isSpinning());  // the spinner turns it, not the icon itself
  EXPECT_EQ(spinner.controller()->state(), QAbstractAnimation::Running);
}

TEST(MSpinner, PeriodComesFromRotationDuration) {
  struct Case {
    const char* value;
    int period;
  };
  // Zero, negative numbers, words and null fall back to 1000 ms. A fraction is rounded, 1500.4 to
  // 1500, and a "px" suffix is accepted, so "750px" gives 750.
  const Case cases[] = {
      {"0", 1000}, {"-200", 1000}, {"\"fast\"", 1000}, {"1500.4", 1500},
      {"\"750px\"", 750}, {"null", 1000},
  };
  for (const Case& c : cases) {
    MSpinnerProps props = spinnerProps();
    // The value is spliced in as raw JSON, which is why text cases carry their own quotes: 0
    // becomes {"layout": {"rotationDuration": 0}}.
    props.variant = variantFrom(
        (std::string(R"({"layout": {"rotationDuration": )") + c.value + "}}").c_str());
    MSpinner spinner(props);
    EXPECT_EQ(spinner.rotationDurationMs(), c.period) << c.value;
    EXPECT_EQ(spinner.controller()->duration(), c.period) << c.value;
    // In Qt a loop count of -1 means the animation repeats until it is stopped.
    EXPECT_EQ(spinner.controller()->loopCount(), -1);
  }
}

TEST(MSpinner, AppearanceOverridesLayoutInTheMergedStyle) {
  MSpinnerProps props = spinnerProps();
  // Both maps hold the same key with different values, so the result tells which one was merged
  // last: 1200 from appearance, not 900.
  props.variant = variantFrom(
      R"({"layout": {"rotationDuration": 900}, "appearance": {"rotationDuration": 1200}})");
  EXPECT_EQ(MSpinner(props).rotationDurationMs(), 1200);
}

TEST(MSpinner, NewPeriodRestartsTheTurnAndAnEqualOneDoesNot) {
  MSpinner spinner(spinnerProps());
  // The accessor hands out a const pointer. The cast lets the test put the turn at a known point,
  // 400 ms, to see whether setProps moves it.
  auto* controller = const_cast<QVariantAnimation*>(spinner.controller());
  controller->setCurrentTime(400);

  MSpinnerProps same = spinnerProps("compact-spinner");  // also 1000 ms
  spinner.setProps(same);
  // The variant changed but the period did not, so the turn goes on from 400 ms. A restart would
  // show as a visible jump of the arc.
  EXPECT_EQ(controller->currentTime(), 400);
  EXPECT_EQ(controller->state(), QAbstractAnimation::Running);

  MSpinnerProps slower = spinnerProps();
  slower.variant = variantFrom(R"({"layout": {"rotationDuration": 2000}})");
  spinner.setProps(slower);
  EXPECT_EQ(controller->duration(), 2000);
  EXPECT_EQ(controller->currentTime(), 0);
  EXPECT_EQ(controller->state(), QAbstractAnimation::Running);
}

}  // namespace
