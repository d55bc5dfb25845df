/*
 * Checks the pure calculations behind a modal card's size: width and height targets, their limits,
 * insets and font weights. No widget is built; the space is passed in as optional numbers, so a
 * missing viewport or missing space can be tested directly. A target is taken from the property or
 * the layout, then kept within a range that the available space may lower.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/component_kit/components/mmodal/mmodal_sizing.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace {

using namespace tolm::mmodal;
using tolm::Json;
using tolm::ThemeResolver;

const Json& largeLayout() { return getTolmVariant("large-modal").layout(); }

TEST(MModalVariants, TwoVariantsAndLargeModalForOtherNames) {
  EXPECT_EQ(tolmVariants().names(), (std::vector<std::string>{"large-modal", "icon-modal"}));
  // Compares the storage and not the content, so an unknown name has to share the large variant's
  // data instead of holding an equal copy.
  EXPECT_TRUE(getTolmVariant("missing").sharesStorageWith(getTolmVariant("large-modal")));
  const auto& icon = getTolmVariant("icon-modal");
  EXPECT_EQ(icon.layout()["bodyGap"], "spacing.semantic.alias.s");
  EXPECT_EQ(icon.appearance()["bodyColor"], "color.semantic.type_fg.secondary");
  EXPECT_EQ(icon.layout()["minHeight"], 100);
}

TEST(MModalSizing, CardWidthFromPropertyLayoutAndSpace) {
  const ThemeResolver resolver(tolm::tolmTheme());
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<double> available;
    std::optional<double> viewport;
    std::optional<double> property;
    const char* layoutWidth;  // nullptr: the variant's "auto"
    double width;
  };
  // The variant's range is 320..420, and space narrower than that pulls both limits down, so 300
  // gives exactly 300. Half of 600 is 300 and is raised to 320; 40% of 1000 is 400 and fits; 50vw
  // of a 700 viewport is 350. Where there is no usable target, as for NaN or for vw without a
  // viewport, the maximum is taken.
  const Case cases[] = {
      {"explicit 320", 1000, 1000, 320, nullptr, 320},
      {"auto takes the maximum", 1000, 1000, std::nullopt, nullptr, 420},
      {"narrow space lowers both limits", 300, 1000, 320, nullptr, 300},
      {"infinite takes the space, clamped", 1000, 1000, inf, nullptr, 420},
      {"infinite without space is the maximum", std::nullopt, std::nullopt, inf, nullptr, 420},
      {"negative is raised to the minimum", 1000, 1000, -5, nullptr, 320},
      {"NaN is no target", 1000, 1000, std::nan(""), nullptr, 420},
      {"percent of the space", 600, 1000, std::nullopt, "50%", 320},
      {"percent of a wide space", 1000, 1000, std::nullopt, "40%", 400},
      {"vw without a viewport", 600, std::nullopt, std::nullopt, "50vw", 420},
      {"vw of the viewport", 1000, 700, std::nullopt, "50vw", 350},
      {"a token dimension", 1000, 1000, std::nullopt, "spacing.semantic.alias.xxxl", 320},
      {"a plain length", 1000, 1000, std::nullopt, "360px", 360},
  };
  for (const Case& c : cases) {
    // Works on a copy, so that a width set for one case does not leak into the shared variant or
    // the next case.
    Json layout = largeLayout();
    if (c.layoutWidth) {
      layout["width"] = c.layoutWidth;
    }
    SizeInputs inputs;
    inputs.availableWidth = c.available;
    inputs.viewportWidth = c.viewport;
    inputs.width = c.property;
    EXPECT_DOUBLE_EQ(cardSize(layout, resolver, inputs).width, c.width) << c.name;
  }
}

TEST(MModalSizing, HeightTargetIsClampedAndAbsentWithoutOne) {
  const ThemeResolver resolver(tolm::tolmTheme());
  SizeInputs inputs;
  inputs.availableHeight = 400;
  // Without a height target the result stays empty, which leaves the height to the content; the
  // upper limit still follows the available 400. With a target, 50 is raised to the variant's 100
  // and 900 is lowered to 400.
  EXPECT_FALSE(cardSize(largeLayout(), resolver, inputs).height.has_value());
  EXPECT_DOUBLE_EQ(cardSize(largeLayout(), resolver, inputs).range.maxHeight, 400);
  inputs.height = 50;
  EXPECT_DOUBLE_EQ(*cardSize(largeLayout(), resolver, inputs).height, 100);
  inputs.height = 900;
  EXPECT_DOUBLE_EQ(*cardSize(largeLayout(), resolver, inputs).height, 400);
  // Without the variant's keys the defaults 320..420 and 150..500 apply.
  const SizeRange range = effectiveRange(Json::object(), resolver, {});
  EXPECT_EQ(std::tuple(range.minWidth, range.maxWidth, range.minHeight, range.maxHeight),
            std::tuple(320.0, 420.0, 150.0, 500.0));
}

TEST(MModalSizing, Insets) {
  const ThemeResolver resolver(tolm::tolmTheme());
  // Takes the value by copy, so its address stays valid for the whole call.
  auto insets = [&](Json value) { return resolveInsets(&value, resolver); };
  EXPECT_EQ(insets("24px"), QMarginsF(24, 24, 24, 24));
  EXPECT_EQ(insets(12), QMarginsF(12, 12, 12, 12));
  EXPECT_EQ(insets(" 8  16 "), QMarginsF(16, 8, 16, 8));
  // Four parts run top, right, bottom, left, and the token resolves to 16, which therefore becomes
  // the left margin. Three parts or one unreadable part reject the whole value, so a caller can
  // apply its own default.
  EXPECT_EQ(insets("4 8 12 spacing.semantic.alias.m"), QMarginsF(16, 4, 8, 12));
  EXPECT_FALSE(insets("1 2 3").has_value());
  EXPECT_FALSE(insets("8 wide").has_value());
  EXPECT_FALSE(insets("").has_value());
  EXPECT_FALSE(resolveInsets(nullptr, resolver).has_value());
}

TEST(MModalSizing, WeightsHaveNoThreeHundred) {
  // Weights go up to the next hundred, with 400 as the lowest result: 300 gives 400, 450 gives 500
  // and 701 gives 800. An absent weight also gives 400.
  for (auto [in, out] : {std::pair{300.0, 400}, std::pair{400.0, 400}, std::pair{450.0, 500},
                         std::pair{600.0, 600}, std::pair{650.0, 700}, std::pair{701.0, 800}}) {
    EXPECT_EQ(fontWeight(in), out) << in;
  }
  EXPECT_EQ(fontWeight(std::nullopt), 400);
}

}  // namespace
