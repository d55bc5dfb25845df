/*
 * Checks how a style map is reduced to the values for one interaction state. activeStateKey picks
 * a key such as "$hover" from a forced state and the flags, and resolve applies the matching layer
 * and the inline state maps. A rule name placed over a base value becomes a map of baseValue and
 * rule, which the theme resolver turns into a colour in a separate step. The tests therefore often
 * check both the resolved map and the final colour.
 */
#include "app/component_kit/state/state_style_resolver.h"

#include <gtest/gtest.h>

#include "app/component_kit/tokens/tolm_theme.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// The order of the members matters: states is built from theme, and members are initialized in the
// order they are declared.
class StateStyleResolverTest : public testing::Test {
 protected:
  ThemeResolver theme{tolmTheme()};
  StateStyleResolver states{theme};
};

TEST(StateKey, ForcedStateFirstThenDisabledPressedHoveredFocused) {
  using F = InteractionFlags;
  // A forced state beats the flags, even disabled. The flag pressed maps to "$active", but the
  // forced word "pressed" is not a known state: it is passed over, so the flags decide, giving
  // "$hover" when hovered and no key otherwise.
  const struct {
    std::optional<std::string_view> forced;
    InteractionFlags flags;
    std::optional<std::string_view> key;
  } cases[] = {
      {std::nullopt, F{.disabled = true, .pressed = true}, "$disabled"},
      {std::nullopt, F{.hovered = true, .pressed = true}, "$active"},
      {std::nullopt, F{.focused = true, .hovered = true}, "$hover"},
      {std::nullopt, F{.focused = true}, "$focus"},
      {std::nullopt, F{}, std::nullopt},
      {"hover", F{.disabled = true}, "$hover"},
      {"disabled", F{}, "$disabled"},
      {"active", F{}, "$active"},
      {"focus", F{.pressed = true}, "$focus"},
      {"pressed", F{.hovered = true}, "$hover"},
      {"pressed", F{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StateStyleResolver::activeStateKey(c.forced, c.flags), c.key)
        << c.forced.value_or("(none)");
  }
}

TEST_F(StateStyleResolverTest, StateLayerTurnsRuleNamesIntoRuleMaps) {
  const Json styles = Json::parse(R"({"backgroundColor": "color.semantic.type_bg.brand",
                                      "$hover": {"backgroundColor": "hover_lighten"}})");
  const Json hovered = states.resolve(styles, "$hover");
  EXPECT_EQ(hovered["backgroundColor"],
            (Json{{"baseValue", "color.semantic.type_bg.brand"}, {"rule", "hover_lighten"}}));
  // The resolver only pairs the base with the rule; the lighter colour is worked out here, by the
  // theme.
  EXPECT_EQ(hex(theme.resolveColor(hovered["backgroundColor"])), "#2D85FFFF");
  // The layer itself stays in the result.
  EXPECT_EQ(hovered["$hover"], styles["$hover"]);

  // With no key, or with a key that has no layer in the map, the base value comes back unchanged.
  EXPECT_EQ(states.resolve(styles, std::nullopt)["backgroundColor"], "color.semantic.type_bg.brand");
  EXPECT_EQ(states.resolve(styles, "$active")["backgroundColor"], "color.semantic.type_bg.brand");
}

TEST_F(StateStyleResolverTest, LayerEntriesReplaceEvenWithEmptyTextAndAppendNewKeys) {
  const Json styles = Json::parse(R"({"color": "color.semantic.type_fg.default",
                                      "backgroundColor": "color.semantic.type_bg.brand",
                                      "$disabled": {"color": "", "borderColor": "active_darken"}})");
  const Json disabled = states.resolve(styles, "$disabled");
  // An empty text in a layer is a real value: it replaces the base and so removes the colour, and
  // does not fall back to it.
  EXPECT_EQ(disabled["color"], "");
  EXPECT_FALSE(theme.resolveColor(disabled["color"]));
  // No base entry: the bare rule name stays and resolves to no colour.
  EXPECT_EQ(disabled["borderColor"], "active_darken");
  EXPECT_FALSE(theme.resolveColor(disabled["borderColor"]));
  // Key order is part of the result. Replaced keys keep their place, the layer stays where it was,
  // and borderColor, known only to the layer, goes to the end.
  std::vector<std::string> keys;
  for (const auto& [key, value] : disabled.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"color", "backgroundColor", "$disabled", "borderColor"}));
}

TEST_F(StateStyleResolverTest, InlineStateMapsPickTheirStateValue) {
  // When an inline map has both baseValue and value, baseValue is the default, so "ignored.path"
  // must not appear. "plain" has no states entry and passes through as a map.
  const Json styles = Json::parse(R"({
      "fill": {"value": "color.semantic.type_bg.brand", "states": {"active": {"rule": "active_darken"}}},
      "text": {"baseValue": "color.semantic.type_fg.default", "value": "ignored.path",
               "states": {"disabled": {"value": "#F5222D"}, "hover": {"value": ""}}},
      "plain": {"value": 1}})");
  // In "text", the hover entry is empty and the default is kept, unlike an empty text in a "$"
  // layer, which replaces it. In "fill", the active entry holds a rule, so the result pairs that
  // rule with the map's value.
  const struct {
    std::optional<std::string_view> key;
    Json fill;
    Json text;
  } cases[] = {
      {std::nullopt, "color.semantic.type_bg.brand", "color.semantic.type_fg.default"},
      {"$hover", "color.semantic.type_bg.brand", "color.semantic.type_fg.default"},
      {"$active", Json{{"baseValue", "color.semantic.type_bg.brand"}, {"rule", "active_darken"}},
       "color.semantic.type_fg.default"},
      {"$disabled", "color.semantic.type_bg.brand", "#F5222D"},
  };
  for (const auto& c : cases) {
    const Json resolved = states.resolve(styles, c.key);
    EXPECT_EQ(resolved["fill"], c.fill) << c.key.value_or("(none)");
    EXPECT_EQ(resolved["text"], c.text) << c.key.value_or("(none)");
    EXPECT_EQ(resolved["plain"], (Json{{"value", 1}}));
  }
  EXPECT_EQ(hex(theme.resolveColor(states.resolve(styles, "$active")["fill"])), "#146BE6FF");
}

TEST_F(StateStyleResolverTest, RuleOverAnInlineBaseDerivesFromItsValue) {
  // The inline map has to be reduced to its value before the layer's rule is applied; otherwise
  // baseValue would hold the whole map and not the colour path.
  const Json styles = Json::parse(R"({
      "fill": {"value": "color.semantic.type_bg.brand", "states": {}},
      "$hover": {"fill": "hover_lighten"}})");
  const Json hovered = states.resolve(styles, "$hover");
  EXPECT_EQ(hovered["fill"], (Json{{"baseValue", "color.semantic.type_bg.brand"}, {"rule", "hover_lighten"}}));
  EXPECT_EQ(hex(theme.resolveColor(hovered["fill"])), "#2D85FFFF");
}

// A bare word written in a state layer over a present base becomes a rule map: as a
// colour an unknown rule gives the base colour back, as a dimension nothing. Outside
// a layer, keyword styles pass through untouched.
TEST_F(StateStyleResolverTest, BareWordsInLayersDeriveFromTheBase) {
  // Each word in the layer that has a base becomes a rule map, whether or not such a rule exists.
  // "extra" has no base to derive from, so it stays a plain word.
  const Json styles = Json::parse(R"({"textColor": "color.semantic.type_fg.brand", "cellGap": "8px",
      "textAlign": "center", "$hover": {"textColor": "brand", "cellGap": "auto", "textAlign": "start",
      "extra": "word"}})");
  const Json hovered = states.resolve(styles, "$hover");
  EXPECT_EQ(hovered["textColor"], (Json{{"baseValue", "color.semantic.type_fg.brand"}, {"rule", "brand"}}));
  EXPECT_EQ(hex(theme.resolveColor(hovered["textColor"])), "#1677FFFF");
  EXPECT_EQ(hovered["cellGap"], (Json{{"baseValue", "8px"}, {"rule", "auto"}}));
  EXPECT_EQ(theme.resolveDimension(hovered["cellGap"]), std::nullopt);
  EXPECT_EQ(hovered["textAlign"], (Json{{"baseValue", "center"}, {"rule", "start"}}));
  EXPECT_EQ(hovered["extra"], "word") << "no base entry: the bare word stays";
  // Without the layer in force the keywords stay as written.
  EXPECT_EQ(states.resolve(styles, std::nullopt)["cellGap"], "8px");
  EXPECT_EQ(states.resolve(Json{{"cellGap", "auto"}}, std::nullopt)["cellGap"], "auto");
  // The "$focus" layer is in force here but empty, so it does not touch cellGap, and "auto" stays
  // a keyword.
  EXPECT_EQ(states.resolve(Json{{"cellGap", "auto"}, {"$focus", Json::object()}}, "$focus")["cellGap"], "auto");
}

TEST_F(StateStyleResolverTest, RuleNamesAreWordsWithATemplate) {
  // This tree defines only "fade". That hover_lighten also passes with it below shows that a
  // custom tree adds to the known rules and does not replace them.
  const Json tree = Json::parse(R"({"derivation": {"rule_templates": {"fade": {"operation": "alpha", "amount": 0.2}}}})");
  const ThemeResolver custom(tree);
  const StateStyleResolver customStates(custom);
  // Spaces around a name are allowed. Colours, lengths, percentages, numbers, dotted paths and
  // empty text are not rule names, and neither is a plain word without a template: "fade" fails
  // with the standard theme and passes with the custom one.
  const struct {
    const char* text;
    bool rule;
  } cases[] = {
      {"hover_lighten", true}, {" active_darken ", true}, {"disabled_dim", true},
      {"auto", false},         {"start", false},          {"clip", false},
      {"transparent", false},  {"#FFF", false},           {"12px", false},
      {"50%", false},          {"-1.5", false},           {"a.b", false},
      {"", false},             {"fade", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(states.isRuleName(c.text), c.rule) << c.text;
  }
  EXPECT_TRUE(customStates.isRuleName("fade"));
  EXPECT_TRUE(customStates.isRuleName("hover_lighten"));
}

// The preference here is the reverse of the inline state maps above: with both entries present,
// value "y" wins over baseValue "x". A map with neither entry, even an empty one, is returned
// whole, as is plain text.
TEST(StateStyleRuleBase, PrefersValueThenBaseValue) {
  EXPECT_EQ(StateStyleResolver::ruleBase("a.b"), "a.b");
  EXPECT_EQ(StateStyleResolver::ruleBase(Json{{"baseValue", "x"}, {"value", "y"}}), "y");
  EXPECT_EQ(StateStyleResolver::ruleBase(Json{{"baseValue", "x"}}), "x");
  EXPECT_EQ(StateStyleResolver::ruleBase(Json{{"other", 1}}), (Json{{"other", 1}}));
  EXPECT_EQ(StateStyleResolver::ruleBase(Json::object()), Json::object());
}

}  // namespace
}  // namespace tolm
