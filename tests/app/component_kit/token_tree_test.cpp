/*
 * Pins the content of the shipped theme tree: root keys, token values, shadow parts, derivation
 * rules and the links from semantic tokens to primitives. The tests read stored values straight
 * from the one shared tree and use a resolver where the final colour matters. Data order is part
 * of what is checked, so keys are compared as lists, and an added, dropped or moved token fails. A
 * change to the theme's tokens therefore means updating both the tables and the token total at the
 * end.
 */
#include "app/component_kit/tokens/tolm_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/component_kit/theme/theme_resolver.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// The keys of a group in data order, without its display label.
std::vector<std::string> tokenKeys(const Json& group) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : group.items()) {
    if (key != "_displayName") {
      keys.push_back(key);
    }
  }
  return keys;
}

// Walks a dotted path from the theme root and returns a reference into the shared tree. A missing
// key throws, which fails the test. Keys must match exactly, since spaces are not trimmed here as
// they are in the resolver.
const Json& at(const std::string& path) {
  const Json* node = &tolmTheme();
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // On the last segment dot is npos, so dot - start is a huge count that substr cuts at the end
    // of the text. For "a.b" the first pass takes "a" with dot at 1, and the second takes "b" from
    // start 2.
    node = &node->at(path.substr(start, dot - start));
    // Has to return before start moves on: npos + 1 wraps to 0, and the walk would begin again
    // from the first segment.
    if (dot == std::string::npos) {
      return *node;
    }
    start = dot + 1;
  }
}

// A null entry is still a key with a place in the order, so the null ones are listed here and then
// checked by name.
TEST(TokenTree, RootKeysAndHeaderValues) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : tolmTheme().items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "schema_version", "theme_id", "name", "version", "namespace", "description",
                      "color", "opacity", "family", "font_size", "line_height", "weight", "spacing",
                      "border_width", "border_style", "radius", "shadow", "z_index", "derivation",
                      "dict"}));
  EXPECT_EQ(tolmTheme()["name"], "YARV 客户端主题0623 副本");
  EXPECT_EQ(tolmTheme()["version"], "3.0");
  for (const char* empty : {"schema_version", "theme_id", "namespace", "description", "family", "dict"}) {
    EXPECT_TRUE(tolmTheme()[empty].is_null()) << empty;
  }
  EXPECT_TRUE(at("color.semantic.type_e_chart_color").is_null());
  // Both calls must give the same object, which lets references into the tree stay usable from one
  // call to the next.
  EXPECT_EQ(&tolmTheme(), &tolmTheme());
}

// Resolved colours and key lists cover different mistakes: the colours alone would miss a token
// added to the data, and the lists alone would miss a changed value.
TEST(TokenTree, EveryColourTokenInDataOrder) {
  const ThemeResolver theme(tolmTheme());
  using Tokens = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Tokens>> groups = {
      {"color.primitives.palette",
       {{"color1", "#1677FFFF"}, {"color2", "#FFFFFFFF"}, {"grey1", "#F5F7FAFF"},
        {"grey2", "#E5E6EBFF"}, {"grey3", "#C0C4CCFF"}, {"grey4", "#909399FF"},
        {"grey5", "#606266FF"}, {"grey6", "#303133FF"}, {"cs1", "#52C41AFF"}, {"cs2", "#FAAD14FF"},
        {"cs3", "#F5222DFF"}, {"cs4", "#EC5454FF"}, {"transparent", "#00000000"},
        {"color3", "#F1F6FBFF"}}},
      {"color.semantic.type_bg",
       {{"brand", "#1677FFFF"}, {"secondary-brand", "#F1F6FBFF"}, {"bg-default", "#FFFFFFFF"},
        {"secondary", "#F5F7FAFF"}, {"overlay", "#30313380"}, {"success", "#52C41AFF"},
        {"warning", "#FAAD14FF"}, {"danger", "#F5222DFF"}, {"bg-error-toast", "#EC5454FF"},
        {"bg-toast", "#303133FF"}, {"bg-transparent", "#00000000"},
        {"bg-fill-subtle", "#E5E6EBFF"}, {"disabled", "#E5E6EBFF"}, {"transparent", "#00000000"}}},
      {"color.semantic.type_fg",
       {{"default", "#303133FF"}, {"auxiliary", "#909399FF"}, {"disabled", "#C0C4CCFF"},
        {"inverse", "#FFFFFFFF"}, {"brand", "#1677FFFF"}, {"success", "#52C41AFF"},
        {"warning", "#FAAD14FF"}, {"danger", "#F5222DFF"}, {"secondary", "#303133FF"}}},
      {"color.semantic.type_border_color",
       {{"default", "#C0C4CCFF"}, {"assist", "#E5E6EBFF"}, {"danger", "#F5222DFF"},
        {"brand", "#1677FFFF"}, {"transparent", "#00000000"}}},
      {"color.semantic.type_shadow", {{"default", "#E5E6EBFF"}, {"overlay", "#606266FF"}}},
  };
  for (const auto& [group, tokens] : groups) {
    std::vector<std::string> expectedKeys;
    for (const auto& [key, color] : tokens) {
      expectedKeys.push_back(key);
      EXPECT_EQ(hex(theme.resolveColor(group + "." + key)), color) << group << "." << key;
    }
    EXPECT_EQ(tokenKeys(at(group)), expectedKeys) << group;
  }
}

// The values are compared as double, which can't tell 12 from 12.0, so the stored kind is checked
// as well. A whole number stored as floating point would be dumped as 12.0.
TEST(TokenTree, EveryNumericTokenInDataOrderStoredAsIntegerWhenWhole) {
  using Tokens = std::vector<std::pair<std::string, double>>;
  const std::vector<std::pair<std::string, Tokens>> groups = {
      {"opacity.semantic.type", {{"default", 1}, {"overlay", 0.8}, {"disabled", 0.5}}},
      {"font_size.primitives.scale",
       {{"xs", 12}, {"s", 14}, {"m", 16}, {"l", 18}, {"xl", 20}, {"xxl", 24}, {"xxxl", 36}}},
      {"font_size.semantic.type",
       {{"caption", 12}, {"bodyText", 14}, {"sectionTitle", 16}, {"pageTitle", 20},
        {"specialTitle", 24}}},
      {"line_height.semantic.type", {{"dense", 1.2}, {"tight", 1.35}, {"default", 1.5}}},
      {"weight.semantic.type", {{"light", 300}, {"regular", 400}, {"medium", 500}, {"semiBold", 600}}},
      {"spacing.semantic.alias",
       {{"none", 0}, {"xs", 4}, {"s", 8}, {"m", 16}, {"l", 24}, {"xl", 32}, {"xxl", 40},
        {"xxxl", 100}}},
      {"border_width.semantic.alias",
       {{"light", 0.5}, {"regular", 1}, {"none", 0}, {"medium", 2}, {"thick", 4}}},
      {"radius.semantic.alias", {{"none", 0}, {"small", 4}, {"medium", 8}, {"full", 999}}},
      {"z_index.semantic.alias",
       {{"default", 0}, {"dropdown", 1000}, {"sticky", 1100}, {"overlay", 1200}, {"modal", 1300},
        {"toast", 1400}}},
  };
  for (const auto& [group, tokens] : groups) {
    std::vector<std::string> expectedKeys;
    for (const auto& [key, number] : tokens) {
      expectedKeys.push_back(key);
      const Json& value = at(group + "." + key + ".value");
      EXPECT_EQ(value.get<double>(), number) << group << "." << key;
      // The cast drops the fraction: 999 stays equal and must be an integer, while 1.35 becomes 1,
      // differs, and must not be one.
      EXPECT_EQ(value.is_number_integer(), number == static_cast<long long>(number))
          << group << "." << key;
    }
    EXPECT_EQ(tokenKeys(at(group)), expectedKeys) << group;
  }
  EXPECT_EQ(at("border_style.semantic.alias.default.value"), "solid");
  EXPECT_EQ(at("border_style.semantic.alias.dashed.value"), "dashed");
}

TEST(TokenTree, ShadowsAndDerivationRules) {
  EXPECT_EQ(at("shadow.semantic.levels.none.value"), "0px 4px 6px -1px none");
  // Comparing the dumped text fixes the order of the parts and the form of the numbers along with
  // the values. level1 has no spread entry, unlike level2.
  EXPECT_EQ(at("shadow.semantic.levels.level1.compositeValue").dump(),
            R"({"x":"0px","y":"1px","blur":"2px","color":"#E5E6EB","opacity":0.5})");
  EXPECT_EQ(at("shadow.semantic.levels.level2.compositeValue").dump(),
            R"({"x":"0px","y":"4px","blur":"12px","spread":"0px","color":"#606266","opacity":0.12})");
  // The plain value is null, so the shadow's data sits in compositeValue alone.
  EXPECT_TRUE(at("shadow.semantic.levels.level2.value").is_null());
  EXPECT_EQ(at("shadow.semantic.levels.level2.fromKey"), "overlay");
  EXPECT_EQ(at("color.semantic.type_bg.overlay.compositeValue").dump(),
            R"({"color":"#303133","opacity":0.5})");

  const Json& derivation = at("derivation");
  // The key must be present although its value is null, because at() throws for a missing key.
  EXPECT_TRUE(derivation.at("enabled_by_default").is_null());
  EXPECT_TRUE(derivation.at("rules").is_null());
  const struct {
    const char* rule;
    const char* operation;
    double amount;
  } rules[] = {{"hover_lighten", "lighten", 0.1},
               {"active_darken", "darken", 0.1},
               {"disabled_dim", "alpha", 0.4}};
  std::vector<std::string> names;
  for (const auto& [name, body] : derivation.at("rule_templates").items()) {
    names.push_back(name);
  }
  // The loop below looks rules up by name, so without this list an extra rule or a changed order
  // would pass unseen.
  EXPECT_EQ(names, (std::vector<std::string>{"hover_lighten", "active_darken", "disabled_dim"}));
  for (const auto& rule : rules) {
    const Json& body = derivation.at("rule_templates").at(rule.rule);
    EXPECT_EQ(body.at("operation"), rule.operation);
    EXPECT_EQ(body.at("amount"), rule.amount);
    EXPECT_EQ(body.at("enabled"), true);
    EXPECT_EQ(body.at("applicableTo").at("domains"), Json::array({"color.*"}));
  }
}

// Semantic tokens carry the value of the primitive they name; provenance is never
// followed, so a mismatch would go unnoticed at run time.
TEST(TokenTree, ProvenanceMatchesThePrimitives) {
  const ThemeResolver theme(tolmTheme());
  for (const char* category : {"type_bg", "type_fg", "type_border_color", "type_shadow"}) {
    for (const auto& [key, token] : at(std::string("color.semantic.") + category).items()) {
      if (key == "_displayName") {
        continue;
      }
      // Throws when fromKey is missing or null, so each semantic colour in these categories has to
      // name a primitive.
      const std::string from = token.at("fromKey").get<std::string>();
      // Compares just the seven characters of #RRGGBB, because a semantic token may add its own
      // opacity: overlay is #30313380 and its primitive grey6 is #303133FF, and both give #303133.
      EXPECT_EQ(hex(theme.resolveColor(std::string("color.semantic.") + category + "." + key))
                    .substr(0, 7),
                hex(theme.resolveColor("color.primitives.palette." + from)).substr(0, 7))
          << category << "." << key;
      // This entry is optional, but where it is present it has to repeat fromKey.
      if (token.contains("fromColorKey")) {
        EXPECT_EQ(token.at("fromColorKey"), token.at("fromKey"));
      }
    }
  }
  for (const auto& [key, token] : at("font_size.semantic.type").items()) {
    if (key != "_displayName") {
      // Font sizes are plain numbers, so the stored values are compared directly, without a
      // resolver.
      EXPECT_EQ(token.at("value"), at("font_size.primitives.scale." + token.at("fromKey").get<std::string>() + ".value"));
    }
  }
  EXPECT_EQ(at("color.semantic.type_bg.overlay.fromColorKey"), "grey6");
  EXPECT_FALSE(at("color.semantic.type_fg.secondary").contains("fromColorKey"));
  EXPECT_TRUE(at("color.primitives.palette.color1.fromKey").is_null());
}

// Every group map down to the categories has a display label; token nodes have the
// fixed entries.
TEST(TokenTree, GroupsCarryDisplayNamesAndTokensTheirEntries) {
  // Counts the tokens the loops reach, so that a set which has lost its tokens can't pass just
  // because there was nothing to check.
  int tokens = 0;
  for (const char* domain : {"color", "opacity", "font_size", "line_height", "weight", "spacing",
                             "border_width", "border_style", "radius", "shadow", "z_index"}) {
    // The nesting is domain, layer, set, token, as in color, semantic, type_bg, brand. Labels sit
    // beside the children under _displayName and have to be skipped at each level.
    const Json& group = tolmTheme().at(domain);
    EXPECT_TRUE(group.at("_displayName").is_string()) << domain;
    for (const auto& [layerName, layer] : group.items()) {
      if (layerName == "_displayName") continue;
      EXPECT_TRUE(layer.at("_displayName").is_string()) << domain << "." << layerName;
      for (const auto& [setName, set] : layer.items()) {
        // A set may be null, as color.semantic.type_e_chart_color is, and then has neither label
        // nor tokens.
        if (setName == "_displayName" || set.is_null()) continue;
        EXPECT_TRUE(set.at("_displayName").is_string()) << setName;
        for (const auto& [tokenName, token] : set.items()) {
          if (tokenName == "_displayName") continue;
          ++tokens;
          std::vector<std::string> entries;
          for (const auto& [entry, value] : token.items()) entries.push_back(entry);
          // An ASSERT, because begin() + 4 on a shorter list would run past its end. Entries after
          // the fourth, such as compositeValue, may vary between tokens.
          ASSERT_GE(entries.size(), 4u) << tokenName;
          EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
                    (std::vector<std::string>{"value", "name", "comment", "fromKey"}))
              << tokenName;
        }
      }
    }
  }
  // One term for each set, in the order the loops visit them. The five colour sets give 14 + 14 +
  // 9 + 5 + 2 = 44, and the whole sum is 94.
  EXPECT_EQ(tokens, 14 + 14 + 9 + 5 + 2 + 3 + 7 + 5 + 3 + 4 + 8 + 5 + 2 + 4 + 3 + 6);
}

}  // namespace
}  // namespace tolm
