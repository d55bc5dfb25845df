/*
 * Runs theme resolvers over the shipped theme and over small JSON trees, and checks the colours,
 * dimensions, shadows, raw values and rule templates they return. Several tests are tables whose
 * rows go through one resolver method each, with colours compared as #RRGGBBAA text so that a
 * one-step rounding change shows. A lookup goes from path to token, through references and
 * composite values, to a typed result, and failing input gives an empty result. One test swaps
 * Qt's process-wide message handler, and a scope object puts it back.
 */
#include "app/component_kit/theme/theme_resolver.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// Collects debug messages while alive.
class MessageCapture {
 public:
  // Clears text left by an earlier capture so that counting starts at zero. The list is shared by
  // all instances, so two captures alive at once would mix their messages.
  MessageCapture() {
    messages().clear();
    // Qt takes a plain function pointer, so the lambda can't capture anything and reaches the list
    // through a static function.
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) {
          messages().push_back(text.toStdString());
        });
  }
  ~MessageCapture() { qInstallMessageHandler(previous_); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> captured;
    return captured;
  }

 private:
  // The handler active before this one. Nested captures must end in reverse order, or the wrong
  // handler is restored.
  QtMessageHandler previous_;
};

// Text must be a known path, "transparent" or a full # colour: #123 is too short, #GG77FF has a
// non-hex digit and 1677FF lacks the #. Outer spaces and lower case are accepted. The level2
// shadow holds a colour and an opacity and still gives "none", so a map with offsets is not taken
// for a colour.
TEST(ThemeResolver, ResolvesColoursFromTokensLiteralsAndRuleMaps) {
  const ThemeResolver theme(tolmTheme());
  const struct {
    Json value;
    std::string expected;
  } cases[] = {
      {"color.semantic.type_bg.brand", "#1677FFFF"},
      {"color.semantic.type_bg.overlay", "#30313380"},
      {"color.semantic.type_fg.default", "#303133FF"},
      {"color.primitives.palette.transparent", "#00000000"},
      {"color.semantic.type_bg.bg-transparent", "#00000000"},
      {"transparent", "#00000000"},
      {"#00000000", "#00000000"},
      {" #1677ff ", "#1677FFFF"},
      {"#1677FF80", "#1677FF80"},
      {"#123", "none"},
      {"#GG77FF", "none"},
      {"#1677FG80", "none"},
      {"1677FF", "none"},
      {"color.semantic.type_e_chart_color", "none"},
      {"color.semantic.type_bg", "none"},
      {"color.semantic.type_bg.missing", "none"},
      {"shadow.semantic.levels.level2", "none"},
      {"spacing.semantic.alias.s", "none"},
      {12, "none"},
      {Json(), "none"},
      {Json{{"rule", "hover_lighten"}, {"baseValue", "color.semantic.type_bg.brand"}}, "#2D85FFFF"},
      {Json{{"rule", "active_darken"}, {"baseValue", "#1677FF"}}, "#146BE6FF"},
      {Json{{"rule", "disabled_dim"}, {"baseValue", "#1677FF"}}, "#1677FF66"},
      {Json{{"rule", "hover_lighten"}, {"value", "#F5222D"}}, "#F5222DFF"},
      {Json{{"rule", "hover_lighten"}, {"color", "#303133"}, {"opacity", 0.5}}, "#30313380"},
      {Json{{"rule", "hover_lighten"}}, "none"},
      {Json{{"color", "color.semantic.type_fg.brand"}, {"opacity", 2}}, "#1677FFFF"},
      {Json{{"compositeValue", {{"color", "#FFFFFF"}, {"opacity", 0}}}}, "#FFFFFF00"},
      {Json{{"x", "0px"}, {"color", "#FFFFFF"}}, "none"},
      {Json{{"value", "color.semantic.type_fg.danger"}}, "#F5222DFF"},
  };
  // In rule maps the rule applies to baseValue; a plain value or color comes back without
  // derivation, as #F5222D does. Opacity is held to 0..1 and becomes the alpha byte: 0.5 * 255 =
  // 127.5 rounds to 128, or 80 in hex, and 2 ends at FF.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(theme.resolveColor(c.value)), c.expected) << c.value.dump();
  }
}

// Lighten moves channels towards 255 and darken moves them towards 0. For brand and 0.1, 22 + 233
// * 0.1 = 45.3 gives 2D and 119 + 136 * 0.1 = 132.6 gives 85. Lighten moves alpha too, which is
// why clear black becomes 1A in all four bytes.
TEST(ThemeResolver, DerivesInteractionColoursByteExactly) {
  // Amounts may be numbers or text with outer spaces. A disabled rule or an unknown operation
  // returns the base colour, an amount of 7 stops at white, and text that is no number counts as
  // 0, so the alpha rule then clears the colour.
  const Json tree = Json::parse(R"({"derivation": {"rule_templates": {
      "grey_all": {"operation": "desaturate", "amount": 1},
      "grey_half": {"operation": "desaturate", "amount": " 0.5 "},
      "switched_off": {"operation": "lighten", "amount": 0.5, "enabled": false},
      "unknown_op": {"operation": "spin", "amount": 0.5},
      "too_much": {"operation": "lighten", "amount": 7},
      "garbled": {"operation": "alpha", "amount": "lots"}}}})");
  const ThemeResolver custom(tree);
  const ThemeResolver theme(tolmTheme());
  const QColor brand(0x16, 0x77, 0xFF);
  // Desaturating blends towards one grey, for brand 0.299 * 22 + 0.587 * 119 + 0.114 * 255 =
  // 105.5, rounded to 106. Half way gives 64, 112.5 and 180.5, or 40 71 B5. The grey is rounded
  // before the blend; 105.5 itself would give 112.25 and so 70 in the middle.
  const struct {
    const ThemeResolver& resolver;
    QColor base;
    const char* rule;
    std::string expected;
  } cases[] = {
      {theme, brand, "hover_lighten", "#2D85FFFF"},
      {theme, brand, "active_darken", "#146BE6FF"},
      {theme, brand, "disabled_dim", "#1677FF66"},
      {theme, QColor(255, 255, 255), "active_darken", "#E6E6E6FF"},
      {theme, QColor(0, 0, 0, 0), "hover_lighten", "#1A1A1A1A"},
      {custom, brand, "grey_all", "#6A6A6AFF"},
      {custom, brand, "grey_half", "#4071B5FF"},
      {custom, brand, "switched_off", "#1677FFFF"},
      {custom, brand, "unknown_op", "#1677FFFF"},
      {custom, brand, "too_much", "#FFFFFFFF"},
      {custom, brand, "garbled", "#1677FF00"},
      // A tree without templates of its own still knows the three built-in rules.
      {custom, brand, "hover_lighten", "#2D85FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorText(c.resolver.deriveColor(c.base, c.rule)), c.expected) << c.rule;
  }
}

TEST(ThemeResolver, UnknownRuleKeepsTheColourAndSaysSo) {
  const ThemeResolver theme(tolmTheme());
  // Installed after the resolver is built, so the count below covers the resolveColor call alone.
  MessageCapture capture;
  const auto color = theme.resolveColor(
      Json{{"rule", "sparkle"}, {"baseValue", "color.semantic.type_bg.brand"}});
  EXPECT_EQ(hex(color), "#1677FFFF");
  // An ASSERT, because reading element 0 of an empty list would be undefined.
  ASSERT_EQ(MessageCapture::messages().size(), 1u);
  EXPECT_EQ(MessageCapture::messages()[0],
            "[ThemeResolver.deriveColor] 未知派生规则: sparkle，返回原色");
}

// Bare numbers, number text and a px suffix are accepted. A percentage, a space before the unit, a
// boolean, a group or a colour token gives an empty optional, which callers can tell from a real
// 0.
TEST(ThemeResolver, ResolvesDimensions) {
  const ThemeResolver theme(tolmTheme());
  const struct {
    Json value;
    std::optional<double> expected;
  } cases[] = {
      {"spacing.semantic.alias.s", 8},
      {"24px", 24},
      {12, 12},
      {0.5, 0.5},
      {"1.5", 1.5},
      {"-1px", -1},
      {" 16px ", 16},
      {"border_width.semantic.alias.light", 0.5},
      {"radius.semantic.alias.full", 999},
      {"line_height.semantic.type.tight", 1.35},
      {"weight.semantic.type.semiBold", 600},
      {"auto", {}},
      {"100%", {}},
      {"24 px", {}},
      {"color.semantic.type_bg.brand", {}},
      {"spacing.semantic.alias", {}},
      {"spacing.semantic.alias.huge", {}},
      {Json(), {}},
      {true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme.resolveDimension(c.value), c.expected) << c.value.dump();
  }
}

// The composite's opacity is folded into the shadow colour: for level2, 0.12 * 255 = 30.6 rounds
// to 31, or 1F.
TEST(ThemeResolver, ResolvesShadows) {
  const ThemeResolver theme(tolmTheme());
  const auto level2 = theme.resolveShadow("shadow.semantic.levels.level2");
  ASSERT_TRUE(level2);
  EXPECT_EQ(colorText(level2->color), "#6062661F");
  EXPECT_EQ(level2->offset, QPointF(0, 4));
  EXPECT_EQ(level2->blurRadius, 12);
  EXPECT_EQ(level2->spreadRadius, 0);

  // level1 stores no spread, so the 0 expected below is a fallback.
  const auto level1 = theme.resolveShadow("shadow.semantic.levels.level1");
  ASSERT_TRUE(level1);
  EXPECT_EQ(colorText(level1->color), "#E5E6EB80");
  EXPECT_EQ(level1->offset, QPointF(0, 1));
  EXPECT_EQ(level1->blurRadius, 2);
  EXPECT_EQ(level1->spreadRadius, 0);

  // This token exists but holds one line of text instead of composite parts, and that text is not
  // turned into a shadow.
  EXPECT_FALSE(theme.resolveShadow("shadow.semantic.levels.none"));
  EXPECT_FALSE(theme.resolveShadow("color.semantic.type_bg.brand"));
  EXPECT_FALSE(theme.resolveShadow("shadow.semantic.levels.level9"));
}

// Composite parts are resolved but not merged: overlay keeps #303133FF beside opacity 0.5, where
// resolveColor gives #30313380. Null entries, paths running on past a leaf and paths with an empty
// segment come out as JSON null.
TEST(ThemeResolver, ResolveGivesTokenValuesCompositesAndNothingForEmptyPaths) {
  const ThemeResolver theme(tolmTheme());
  const struct {
    const char* path;
    Json expected;  // JSON form; colours as "#RRGGBBAA"
  } cases[] = {
      {"color.semantic.type_bg.overlay", Json{{"color", "#303133FF"}, {"opacity", 0.5}}},
      {"color.semantic.type_bg.brand", "#1677FFFF"},
      {"font_size.semantic.type.caption", 12},
      {"opacity.semantic.type.default", 1},
      {"border_style.semantic.alias.dashed", "dashed"},
      {"shadow.semantic.levels.none", "0px 4px 6px -1px none"},
      {"name", "YARV 客户端主题0623 副本"},
      {"version", "3.0"},
      {"schema_version", nullptr},
      {"family", nullptr},
      {"dict", nullptr},
      {"derivation.rules", nullptr},
      {"color.semantic.type_e_chart_color", nullptr},
      {"color.semantic.type_e_chart_color.any", nullptr},
      {"color.semantic.type_bg.brand.value.deeper", nullptr},
      {"", nullptr},
      {"color..semantic", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(theme.resolve(c.path).toJson(), c.expected) << c.path;
  }
  // The key order of composite parts is the data's.
  EXPECT_EQ(theme.resolve("shadow.semantic.levels.level2").toJson().dump(),
            R"({"x":"0px","y":"4px","blur":"12px","spread":"0px","color":"#606266FF","opacity":0.12})");
  const ResolvedValue group = theme.resolve("spacing.semantic.alias");
  ASSERT_TRUE(group.isMap());
  EXPECT_EQ(group.find("_displayName").text(), "Alias");
}

// Spaces at the ends of keys and path segments are ignored on both sides, while a space inside a
// segment counts, so "bra nd" finds nothing.
TEST(ThemeResolver, FindsKeysStoredWithStraySpaces) {
  const Json tree = Json::parse(R"({"color": {" brand ": {"value": "#1677FF"}, "gap": {"value": 4}}})");
  const ThemeResolver theme(tree);
  EXPECT_EQ(hex(theme.resolveColor("color.brand")), "#1677FFFF");
  EXPECT_EQ(hex(theme.resolveColor("color. brand")), "#1677FFFF");
  EXPECT_EQ(theme.resolveDimension("color.gap "), 4);
  EXPECT_FALSE(theme.resolve("color.bra nd").hasValue());
}

TEST(ThemeResolver, FollowsReferencesAndStopsAtCycles) {
  Json tree = Json::parse(R"({
    "a": {"value": "${b}"}, "b": {"value": "#1677FF"},
    "c": {"value": "${d}"}, "d": {"value": "${c}"}, "e": {"value": "${e}"},
    "gap": {"value": "${size.m}"}, "size": {"m": {"value": "16px"}},
    "comp": {"value": null, "compositeValue": {"color": "${b}", "opacity": 0.5}},
    "loop": {"one": {"value": null, "compositeValue": {"color": "loop.two"}},
             "two": {"value": null, "compositeValue": {"color": "loop.one"}}},
    "self": {"value": null, "compositeValue": {"color": "${self}"}}
  })");
  // A chain just inside the depth bound resolves; one beyond it gives nothing.
  const auto chain = [&tree](const std::string& prefix, int length) {
    // Writes length linking tokens and then a colour: length 2 makes short0 point to short1,
    // short1 to short2, and short2 hold the colour. Indexing a missing key creates it.
    for (int i = 0; i < length; ++i) {
      tree[prefix + std::to_string(i)]["value"] = "${" + prefix + std::to_string(i + 1) + "}";
    }
    tree[prefix + std::to_string(length)]["value"] = "#F5222D";
  };
  chain("short", ThemeResolver::kMaxReferenceDepth);
  chain("long", ThemeResolver::kMaxReferenceDepth + 5);
  const ThemeResolver theme(tree);

  EXPECT_EQ(theme.resolve("a").toJson(), "#1677FFFF");
  EXPECT_EQ(hex(theme.resolveColor("${a}")), "#1677FFFF");
  EXPECT_EQ(theme.resolveDimension("${gap}"), 16);
  EXPECT_EQ(theme.resolve("comp").toJson(), (Json{{"color", "#1677FFFF"}, {"opacity", 0.5}}));
  EXPECT_EQ(hex(theme.resolveColor("${comp}")), "#1677FF80");
  EXPECT_EQ(theme.resolve("short0").toJson(), "#F5222DFF");

  EXPECT_FALSE(theme.resolve("c").hasValue());
  EXPECT_FALSE(theme.resolve("e").hasValue());
  EXPECT_FALSE(theme.resolveColor("${c}"));
  EXPECT_FALSE(theme.resolveColor("loop.one"));
  EXPECT_FALSE(theme.resolveColor("${self}"));
  EXPECT_FALSE(theme.resolve("long0").hasValue());
  // A reference text with a "." given directly is taken as a path, not a reference.
  EXPECT_FALSE(theme.resolveDimension("${size.m}"));
}

// A template in the tree wins over the built-in one of the same name. The built-in disabled_dim
// has just operation, amount and enabled, so applicableTo marks a template as the tree's.
TEST(ThemeResolver, RuleTemplatesComeFromTheTreeElseTheBuiltInSet) {
  const ThemeResolver theme(tolmTheme());
  const auto hover = theme.ruleTemplate("hover_lighten");
  ASSERT_TRUE(hover);
  EXPECT_TRUE(hover->contains("applicableTo"));  // the tree's own template
  const Json empty = Json::object();
  const ThemeResolver bare(empty);
  EXPECT_EQ(bare.ruleTemplate("disabled_dim"),
            (Json{{"operation", "alpha"}, {"amount", 0.4}, {"enabled", true}}));
  EXPECT_FALSE(bare.ruleTemplate("auto"));
  EXPECT_FALSE(theme.hasRuleTemplate("start"));
}

// Values that are not maps become an empty map, so callers can iterate without a type check. For a
// map the key order is kept, and the view returns the same object without a copy.
TEST(ComponentDefinition, AsJsonMapGivesMapsOnly) {
  const Json map{{"b", 1}, {"a", 2}};
  EXPECT_EQ(asJsonMap(map).dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(&jsonMapView(map), &map);
  EXPECT_EQ(asJsonMap(Json()), Json::object());
  EXPECT_EQ(asJsonMap(Json::array({1})), Json::object());
  EXPECT_EQ(asJsonMap("text"), Json::object());
}

}  // namespace
}  // namespace tolm
