/*
 * Checks how a list row's variant data is turned into concrete style values, without building a
 * widget. The small parsers for margins and weights are tested on their own, then the step that
 * merges a state's layer into the appearance, and then the full resolution that combines them with
 * the theme. Much of the data tests the edges: absent values, wrong types, unknown words and too
 * many parts each have a defined result.
 */
#include "app/component_kit/components/mlist_row/mlist_row_style.h"

#include <gtest/gtest.h>

#include "app/component_kit/components/mlist_row/mlist_row_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

TEST(MListRowStyle, DividerMarginTakesOneToFourPartsInCssOrder) {
  const ThemeResolver resolver(tolmTheme());
  // The input follows the CSS order top, right, bottom, left, while QMarginsF takes left, top,
  // right, bottom: "1 2 3 4" becomes {4, 1, 2, 3}. With three parts the second serves both sides.
  // Five parts give no margin at all, but a single unreadable part only counts as 0, so "8
  // nonsense" keeps 8 above and below.
  const struct {
    Json value;
    QMarginsF margin;  // left, top, right, bottom
  } cases[] = {
      {Json(), {}},
      {"0", {}},
      {"0 16px", {16, 0, 16, 0}},
      {"8 16px 4", {16, 8, 16, 4}},
      {"1 2 3 4", {4, 1, 2, 3}},
      {"  spacing.semantic.alias.s  ", {8, 8, 8, 8}},
      {"1 2 3 4 5", {}},
      {"8 nonsense", {0, 8, 0, 8}},
      {12, {12, 12, 12, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MListRowStyle::parseMargin(resolver, c.value), c.margin) << c.value.dump();
  }
}

TEST(MListRowStyle, FontWeightRoundsUpToTheNextStepAndKnowsOnlyLowerCaseWords) {
  const ThemeResolver resolver(tolmTheme());
  // Numbers go up to the next hundred and not below 300: 601 gives 700 and 100 gives 300. The
  // token path ending in "semiBold" resolves through the theme, but the bare word "semiBold" is
  // unknown because of its capital and falls back to 400.
  const struct {
    Json value;
    int weight;
  } cases[] = {
      {100, 300}, {300, 300}, {450, 500}, {601, 700}, {701, 800}, {"550", 600},
      {"weight.semantic.type.medium", 500}, {"weight.semantic.type.semiBold", 600},
      {"semibold", 600}, {"semiBold", 400}, {"bold", 700}, {"medium", 500}, {"heavy", 400}, {Json(), 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MListRowStyle::parseFontWeight(resolver, c.value), c.weight) << c.value.dump();
  }
}

TEST(MListRowStyle, DefaultVariantResolvesToTokens) {
  const ThemeResolver resolver(tolmTheme());
  // The unknown variant name is deliberate: it has to lead to the default variant, whose token
  // values are checked below.
  const MListRowStyle style = MListRowStyle::resolve(resolver, std::nullopt, mlist_row::getTolmVariant("anything"));
  EXPECT_EQ(style.height, Json(50));
  EXPECT_EQ(style.horizontalPadding, 0);
  EXPECT_EQ(style.leftSlotGap, 8);
  EXPECT_EQ(style.rightSlotGap, 8);
  EXPECT_EQ(style.dividerMargin, QMarginsF());
  EXPECT_EQ(hex(style.labelStyle.color), "#303133FF");
  EXPECT_EQ(style.labelStyle.fontSize, 14);
  EXPECT_EQ(style.labelStyle.fontWeight, 400);
  EXPECT_EQ(hex(style.dividerColor), "#E5E6EBFF");
  EXPECT_TRUE(style.showDivider);
  EXPECT_EQ(style.backgroundColor.alpha(), 0);
}

// Two places can change a colour in a state: a "states" entry inside the colour's own object, and
// a "$" layer beside it. With no state the object collapses to its plain value. A rule in a
// "states" entry is paired with that value as its base, so that it can be computed later.
TEST(MListRowStyle, StateStepUsesInlineLayersSkipsEmptyValuesAndFillsNoRuleBase) {
  const Json appearance = Json::parse(R"({
    "backgroundColor": {"value": "#FFFFFF", "states": {"active": {"value": "#EEEEEE"}, "hover": {"rule": "hover_lighten"}}},
    "labelColor": "#111111",
    "dividerColor": "#222222",
    "$active": {"labelColor": "#333333", "dividerColor": ""},
    "$hover": {"dividerColor": "active_darken"}
  })");
  const Json base = MListRowStyle::applyState(appearance, std::nullopt);
  EXPECT_EQ(base["backgroundColor"], "#FFFFFF");
  const Json active = MListRowStyle::applyState(appearance, "$active");
  EXPECT_EQ(active["backgroundColor"], "#EEEEEE");
  EXPECT_EQ(active["labelColor"], "#333333");
  EXPECT_EQ(active["dividerColor"], "#222222");  // the empty layer value is skipped
  const Json hover = MListRowStyle::applyState(appearance, "$hover");
  EXPECT_EQ(hover["backgroundColor"], (Json{{"baseValue", "#FFFFFF"}, {"rule", "hover_lighten"}}));
  // A bare rule name in a layer is not given a base, so it resolves to no colour.
  EXPECT_EQ(hover["dividerColor"], "active_darken");
  const ThemeResolver resolver(tolmTheme());
  EXPECT_EQ(hex(resolver.resolveColor(hover["dividerColor"])), "none");
}

TEST(MListRowStyle, ShowDividerIsFalseOnlyForFalse) {
  const ThemeResolver resolver(tolmTheme());
  // Only the boolean false and the string "false" hide the divider. The word "no", the number 0
  // and null leave it shown, so this is not a general truth test.
  for (const auto& [value, shown] : std::vector<std::pair<Json, bool>>{
           {false, false}, {"false", false}, {true, true}, {"no", true}, {Json(), true}, {0, true}}) {
    const auto variant = *VariantConfig::fromJson(Json{{"appearance", {{"showDivider", value}}}});
    EXPECT_EQ(MListRowStyle::resolve(resolver, std::nullopt, variant).showDivider, shown) << value.dump();
  }
}

}  // namespace
}  // namespace tolm
