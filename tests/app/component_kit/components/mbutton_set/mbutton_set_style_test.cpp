/*
 * Checks how a button's style is worked out before any widget exists. An item layer is merged over
 * the variant's defaults, a state key or no state is applied to the result, and small readers turn
 * single values into sizes, width shares, weights or keywords. Token paths need a ThemeResolver
 * built on the shared theme, so the tests that meet them make one first. The icon test stands
 * apart and covers name lookup and glyph drawing.
 */
#include <gtest/gtest.h>

#include "app/component_kit/components/mbutton_set/mbutton_set_icon.h"
#include "app/component_kit/components/mbutton_set/mbutton_set_style.h"
#include "app/component_kit/theme/style_literals.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace {

using namespace tolm::mbutton_set;
using tolm::Json;
using tolm::ThemeResolver;

TEST(MButtonSetStyle, ItemStyleMergesLayersOnlyWithNonEmptyValues) {
  // The single-button variants repeat ItemDefaults with empty layers: they inherit.
  const Json style = buttonSetItemStyleAt(getTolmVariant("primary-fill"), 0);
  EXPECT_EQ(style["$hover"]["backgroundColor"], "hover_lighten");
  EXPECT_EQ(style["$disabled"]["backgroundColor"], "color.semantic.type_bg.disabled");

  // pair-end: Item 1 is secondary, Item 2 primary, a third button ItemDefaults alone.
  const auto& pair = getTolmVariant("pair-end");
  // Index 2 lies past the two Item layers, so nothing is merged and the defaults come back
  // unchanged, including their empty backgroundColor. Indices 0 and 1 each pick up a colour from
  // their own layer.
  EXPECT_EQ(buttonSetItemStyleAt(pair, 0)["backgroundColor"], "color.semantic.type_bg.bg-default");
  EXPECT_EQ(buttonSetItemStyleAt(pair, 1)["backgroundColor"], "color.semantic.type_bg.brand");
  const Json third = buttonSetItemStyleAt(pair, 2);
  EXPECT_EQ(third, pair.itemDefaults());
  EXPECT_EQ(third["backgroundColor"], "");
  EXPECT_EQ(third["height"], "32px");
}

TEST(MButtonSetStyle, StateRulesDeriveFromTheBaseColour) {
  const ThemeResolver resolver(tolm::tolmTheme());
  const Json style = buttonSetItemStyleAt(getTolmVariant("primary-fill"), 0);
  const QColor brand = *resolver.resolveColor(Json("color.semantic.type_bg.brand"));

  const Json normal = resolveStateStyle(resolver, style, std::nullopt);
  EXPECT_EQ(*resolver.resolveColor(normal["backgroundColor"]), brand);

  const Json hover = resolveStateStyle(resolver, style, "$hover");
  // A rule name has no colour of its own. Resolving a state therefore pairs it with the base
  // value, and the resolver can compute a colour from that object later.
  EXPECT_EQ(hover["backgroundColor"], (Json{{"baseValue", "color.semantic.type_bg.brand"}, {"rule", "hover_lighten"}}));
  EXPECT_GT(resolver.resolveColor(hover["backgroundColor"])->lightness(), brand.lightness());

  const Json active = resolveStateStyle(resolver, style, "$active");
  // Comparing lightness checks the direction of the change without fixing how strong the rule is.
  EXPECT_LT(resolver.resolveColor(active["backgroundColor"])->lightness(), brand.lightness());

  const Json disabled = resolveStateStyle(resolver, style, "$disabled");
  // The disabled value is a token path rather than a rule name, so it replaces the base value
  // without being wrapped in an object.
  EXPECT_EQ(disabled["backgroundColor"], "color.semantic.type_bg.disabled");
}

TEST(MButtonSetStyle, InlineStatesReduceToTheirStateValueOrBase) {
  const ThemeResolver resolver(tolm::tolmTheme());
  // Here the states sit inside the property itself. The plain colour may be stored under "value"
  // or "baseValue", and both forms must reduce to it when no state is given.
  const Json style = Json::parse(R"({
    "backgroundColor": {"value": "#112233", "states": {"hover": {"rule": "hover_lighten"}, "active": {"value": "#000000"}}},
    "color": {"baseValue": "#FFFFFF", "states": ""}
  })");
  const Json base = resolveStateStyle(resolver, style, std::nullopt);
  EXPECT_EQ(base["backgroundColor"], "#112233");
  EXPECT_EQ(base["color"], "#FFFFFF");  // reduced although "states" is no map
  const Json hover = resolveStateStyle(resolver, style, "$hover");
  // The hover entry holds just a rule, so it is joined to the inline "value" as its base; the
  // active entry has a value and replaces the base outright.
  EXPECT_EQ(hover["backgroundColor"]["rule"], "hover_lighten");
  EXPECT_EQ(hover["backgroundColor"]["baseValue"], "#112233");
  EXPECT_EQ(resolveStateStyle(resolver, style, "$active")["backgroundColor"], "#000000");
}

TEST(MButtonSetStyle, RuleNamesKeywordsAndNumbers) {
  const ThemeResolver resolver(tolm::tolmTheme());
  struct Case {
    const char* text;
    bool rule;
  };
  // "left" counts as a rule name because it is a bare word, like the real rules. That is why the
  // check after the loop matters: keywordOf must still recover the word once the style has been
  // resolved.
  for (const Case& c : {Case{"hover_lighten", true}, Case{"active_darken", true}, Case{"left", true},
                        Case{"color.semantic.type_bg.brand", false}, Case{"#1677FF", false},
                        Case{"12", false}, Case{"-1.5px", false}, Case{"40%", false}, Case{"  ", false},
                        Case{"transparent", false}}) {
    EXPECT_EQ(isRuleName(resolver, c.text), c.rule) << c.text;
  }
  // Keywords survive rule filling.
  const Json filled = resolveStateStyle(resolver, Json{{"textAlign", "left"}, {"overflow", "clip"}}, std::nullopt);
  EXPECT_EQ(keywordOf(&filled["textAlign"]), "left");
  EXPECT_EQ(keywordOf(&filled["overflow"]), "clip");
}

TEST(MButtonSetStyle, SizesFactorsAndWeights) {
  const ThemeResolver resolver(tolm::tolmTheme());
  // The value is a parameter, so its address stays valid for the call; fixedSize takes a pointer
  // because a null one means the property is absent.
  auto fixed = [&](Json value) { return fixedSize(resolver, &value); };
  EXPECT_EQ(fixed("44px"), 44.0);
  EXPECT_EQ(fixed("spacing.semantic.alias.l"), 24.0);
  EXPECT_EQ(fixed(12), 12.0);
  for (const char* none : {"", "  ", "auto", "none", "full", "50%", "wide"}) {
    EXPECT_FALSE(fixed(none).has_value()) << none;
  }
  EXPECT_FALSE(fixedSize(resolver, nullptr).has_value());

  auto factor = [](Json value) { return widthFactorOf(&value); };
  EXPECT_EQ(factor("full"), 1.0);
  EXPECT_EQ(factor("100%"), 1.0);
  EXPECT_EQ(factor("50%"), 0.5);
  // Shares above the full width are capped, so 250% gives 1.0 and not 2.5.
  EXPECT_EQ(factor("250%"), 1.0);
  EXPECT_FALSE(factor("x%").has_value());
  EXPECT_FALSE(factor("44px").has_value());

  // Weights go to the nearest hundred with halves upwards, and not below 300: 650 / 100 = 6.5
  // gives 700, 400.9 gives 400, and 100 is raised to 300.
  for (auto [in, out] : {std::pair{100.0, 300}, std::pair{300.0, 300}, std::pair{350.0, 400},
                         std::pair{400.9, 400}, std::pair{500.0, 500}, std::pair{650.0, 700},
                         std::pair{750.0, 800}}) {
    EXPECT_EQ(fontWeightOf(in), out) << in;
  }
  EXPECT_EQ(fontWeightOf(std::nullopt), 400);
}

TEST(MButtonSetIcon, TableNamesPathsAndOthers) {
  // Lookup trims spaces and maps aliases to the glyph's table name, but it is case-sensitive, so
  // "Plus" finds nothing.
  EXPECT_EQ(iconDataFromName("plus"), "add");
  EXPECT_EQ(iconDataFromName(" cancel "), "close");
  EXPECT_EQ(iconDataFromName("import"), "upload");
  EXPECT_FALSE(iconDataFromName("Plus").has_value());
  EXPECT_FALSE(iconDataFromName("wifi").has_value());  // in the icon table, not the button's

  const auto glyph = buildMButtonSetIcon("add", QColor("#FFFFFF"), 16);
  ASSERT_TRUE(glyph.has_value());
  EXPECT_EQ(glyph->size(), QSize(16, 16));
  EXPECT_FALSE(buildMButtonSetIcon("wifi", Qt::white, 16).has_value());
  EXPECT_FALSE(buildMButtonSetIcon("  ", Qt::white, 16).has_value());
}

}  // namespace
