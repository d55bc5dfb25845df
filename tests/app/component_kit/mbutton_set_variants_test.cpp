/*
 * Holds the button-set variant table to its expected contents, from names and sizes to the colours
 * finally shown. Each test fetches a `VariantConfig` by name through `getTolmVariant` and compares
 * its layout, item defaults, item entries or key order with literal expectations. The last two
 * tests go further and pass the table's values through `ThemeResolver` and `StateStyleResolver`,
 * so a misspelt token path or a changed state colour fails as well. Adding or changing a variant
 * means updating `kNames` and the row tables together, since several tests loop over all the
 * names.
 */
#include "app/component_kit/variants/mbutton_set_variants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// Each prefix ends with a dot and is joined to a token's last part, so `kSpace + "m"` gives
// "spacing.semantic.alias.m".
const std::string kFg = "color.semantic.type_fg.";
const std::string kBg = "color.semantic.type_bg.";
const std::string kBorder = "color.semantic.type_border_color.";
const std::string kSpace = "spacing.semantic.alias.";
const std::string kRadius = "radius.semantic.alias.";
const std::string kBw = "border_width.semantic.alias.";
const std::string kFont = "font_size.semantic.type.";

// The order is part of the expectation: it is compared directly with `names()`. The other tests
// use the list only to visit each variant.
const std::vector<std::string> kNames = {
    "primary-fill", "primary-fill-h36", "secondary-outline", "secondary-outline-h36", "text-muted",
    "text-fill",    "pair-fill",        "pair-end",          "primary-end"};

// Returns the keys in iteration order, so comparing the result with a vector checks the order of
// the keys as well as their presence.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

// Builds one state layer. All three keys are present even when a value is empty, because the
// table's own layers carry all three, in this order.
Json layer(const std::string& color, const std::string& background, const std::string& border) {
  return Json{{"color", color}, {"backgroundColor", background}, {"borderColor", border}};
}

TEST(MButtonSetVariants, TableOrderDefaultAndSharing) {
  EXPECT_EQ(mbutton_set::tolmVariants().names(), kNames);
  const VariantConfig& primary = mbutton_set::getTolmVariant("primary-fill");
  // Addresses are compared, not contents: an empty or unknown name must return the very object
  // stored for "primary-fill", and repeated lookups must not build new configs.
  EXPECT_EQ(&mbutton_set::getTolmVariant(""), &primary);
  EXPECT_EQ(&mbutton_set::getTolmVariant("no-such-variant"), &primary);
  EXPECT_EQ(&mbutton_set::getTolmVariant("pair-end"), &mbutton_set::getTolmVariant("pair-end"));
  EXPECT_NE(&mbutton_set::getTolmVariant("pair-end"), &primary);
  for (const std::string& name : kNames) {
    const VariantConfig& config = mbutton_set::getTolmVariant(name);
    EXPECT_TRUE(config.breakpoints().empty()) << name;
    EXPECT_TRUE(config.responsiveOverrides().empty()) << name;
    // With no breakpoints or overrides, the JSON form has just these four sections; the two empty
    // responsive sections are not written out.
    EXPECT_EQ(keysOf(config.toJson()),
              (std::vector<std::string>{"layout", "appearance", "ItemDefaults", "Item"}));
  }
}

TEST(MButtonSetVariants, LayoutAndSizes) {
  // Fields built from a prefix and a suffix are `std::string` because the joined text is a
  // temporary; a `const char*` into it would dangle. Plain literals can stay pointers. In both
  // fill and outline styles, the "-h36" row differs from its base row only in height (36px for
  // 44px) and loading size (14 for 16).
  const struct {
    const char* name;
    const char* horizontalAlign;
    std::string gap, width, height, btnMinWidth, horizontalPadding, borderRadius, fontSize;
    const char* loadingSize;
  } rows[] = {
      {"primary-fill", "center", kSpace + "m", "100%", "44px", "80px", kSpace + "xs", kRadius + "medium", kFont + "bodyText", "16"},
      {"primary-fill-h36", "center", kSpace + "m", "100%", "36px", "80px", kSpace + "xs", kRadius + "medium", kFont + "bodyText", "14"},
      {"secondary-outline", "center", kSpace + "m", "100%", "44px", "80px", kSpace + "xs", kRadius + "medium", kFont + "bodyText", "16"},
      {"secondary-outline-h36", "center", kSpace + "m", "100%", "36px", "80px", kSpace + "xs", kRadius + "medium", kFont + "bodyText", "14"},
      {"text-muted", "center", kSpace + "none", "auto", "", "", kSpace + "none", kRadius + "none", kFont + "caption", "16"},
      {"text-fill", "center", kSpace + "none", "100%", "44px", "", kSpace + "none", kRadius + "none", kFont + "bodyText", "16"},
      {"pair-fill", "center", kSpace + "l", "100%", "44px", "80px", kSpace + "none", kRadius + "medium", kFont + "sectionTitle", "16"},
      {"pair-end", "end", kSpace + "m", "auto", "32px", "60px", kSpace + "m", kRadius + "small", kFont + "bodyText", "14"},
      {"primary-end", "end", kSpace + "none", "auto", "32px", "60px", kSpace + "m", kRadius + "small", kFont + "bodyText", "14"},
  };
  for (const auto& row : rows) {
    const VariantConfig& config = mbutton_set::getTolmVariant(row.name);
    const Json& layout = config.layout();
    const Json& defaults = config.itemDefaults();
    // The layout is compared as a whole, so an extra or missing key fails too, not just a wrong
    // value. Only the alignment and the gap vary between variants.
    EXPECT_EQ(layout, (Json{{"direction", "row"}, {"wrap", "nowrap"},
                            {"horizontalAlign", row.horizontalAlign}, {"verticalAlign", "center"},
                            {"gap", row.gap}, {"horizontalPadding", kSpace + "none"},
                            {"paddingTop", kSpace + "none"}, {"paddingBottom", kSpace + "none"},
                            {"minWidth", ""}, {"maxWidth", ""}}))
        << row.name;
    EXPECT_EQ(config.appearance(), (Json{{"backgroundColor", ""}})) << row.name;
    EXPECT_EQ(defaults["width"], row.width) << row.name;
    EXPECT_EQ(defaults["height"], row.height) << row.name;
    EXPECT_EQ(defaults["btnMinWidth"], row.btnMinWidth) << row.name;
    EXPECT_EQ(defaults["horizontalPadding"], row.horizontalPadding) << row.name;
    EXPECT_EQ(defaults["borderRadius"], row.borderRadius) << row.name;
    EXPECT_EQ(defaults["fontSize"], row.fontSize) << row.name;
    EXPECT_EQ(defaults["loadingSize"], row.loadingSize) << row.name;
    // Values shared by all nine.
    EXPECT_EQ(defaults["fontWeight"], "weight.semantic.type.regular");
    EXPECT_EQ(defaults["textAlign"], "center");
    EXPECT_EQ(defaults["maxLines"], 1);
    // Checked apart from the value because a JSON 1.0 also compares equal to 1; the table has to
    // store an integer.
    EXPECT_TRUE(defaults["maxLines"].is_number_integer());
    EXPECT_EQ(defaults["overflow"], "ellipsis");
    EXPECT_EQ(defaults["verticalPadding"], "");
    EXPECT_EQ(defaults["iconSize"], "");
    EXPECT_EQ(defaults["iconGap"], kSpace + "s");
    EXPECT_EQ(defaults["btnMaxWidth"], "");
    EXPECT_EQ(defaults["btnMinHeight"], "");
    EXPECT_EQ(defaults["btnMaxHeight"], "");
    EXPECT_EQ(defaults["flexWeight"], 1);
    EXPECT_EQ(defaults["loadingColor"], kFg + "auxiliary");
  }
}

TEST(MButtonSetVariants, DefaultColoursAndStateLayers) {
  // Each array holds the hover, active and disabled layers in that order, and the loop below reads
  // them by index 0, 1 and 2. "hover_lighten" and "active_darken" are not token paths: they name a
  // change derived from the base colour. The disabled border reuses the background token.
  const Json primary[] = {layer("", "hover_lighten", "hover_lighten"), layer("", "active_darken", "active_darken"),
                          layer(kFg + "disabled", kBg + "disabled", kBg + "disabled")};
  // The hover layer names fixed tokens here, while the active layer is still derived by darkening.
  const Json secondary[] = {layer("", kBg + "secondary", kBorder + "assist"),
                            layer("", "active_darken", "active_darken"), layer(kFg + "disabled", "", "")};
  const Json text[] = {layer("", "", ""), layer(kFg + "auxiliary", "", ""), layer(kFg + "disabled", "", "")};
  // The pair variants have no colours in their defaults because their two buttons differ; the
  // colours sit in the item entries checked in `ItemEntries`.
  const Json empty[] = {layer("", "", ""), layer("", "", ""), layer("", "", "")};
  const struct {
    const char* name;
    std::string color, backgroundColor, borderColor, borderWidth;
    // Points at the first of three layers in one of the arrays above, so those arrays must be
    // declared before the rows and outlive them.
    const Json* layers;
  } rows[] = {
      {"primary-fill", kFg + "inverse", kBg + "brand", kBorder + "transparent", kBw + "none", primary},
      {"primary-fill-h36", kFg + "inverse", kBg + "brand", kBorder + "transparent", kBw + "none", primary},
      {"primary-end", kFg + "inverse", kBg + "brand", kBorder + "transparent", kBw + "none", primary},
      {"secondary-outline", kFg + "default", kBg + "bg-default", kBorder + "assist", kBw + "regular", secondary},
      {"secondary-outline-h36", kFg + "default", kBg + "bg-default", kBorder + "assist", kBw + "regular", secondary},
      {"text-muted", kFg + "auxiliary", kBg + "bg-transparent", kBorder + "transparent", kBw + "none", text},
      {"text-fill", kFg + "default", kBg + "bg-transparent", kBorder + "transparent", kBw + "none", text},
      {"pair-fill", "", "", "", "", empty},
      {"pair-end", "", "", "", "", empty},
  };
  for (const auto& row : rows) {
    const Json& defaults = mbutton_set::getTolmVariant(row.name).itemDefaults();
    EXPECT_EQ(defaults["color"], row.color) << row.name;
    EXPECT_EQ(defaults["backgroundColor"], row.backgroundColor) << row.name;
    EXPECT_EQ(defaults["borderColor"], row.borderColor) << row.name;
    EXPECT_EQ(defaults["borderWidth"], row.borderWidth) << row.name;
    EXPECT_EQ(defaults["$hover"], row.layers[0]) << row.name;
    EXPECT_EQ(defaults["$active"], row.layers[1]) << row.name;
    EXPECT_EQ(defaults["$disabled"], row.layers[2]) << row.name;
  }
}

TEST(MButtonSetVariants, KeyOrderOfEveryStyleMap) {
  // Item defaults and item entries share one full key list, so an entry spells out every key, even
  // those it leaves empty. A key added to the table has to be added here in the same position.
  const std::vector<std::string> styleKeys = {
      "color", "backgroundColor", "borderColor", "borderWidth", "borderRadius", "fontSize",
      "fontWeight", "textAlign", "maxLines", "overflow", "horizontalPadding", "verticalPadding",
      "iconSize", "iconGap", "width", "height", "btnMinWidth", "btnMaxWidth", "btnMinHeight",
      "btnMaxHeight", "flexWeight", "loadingSize", "loadingColor", "$hover", "$active", "$disabled"};
  const std::vector<std::string> layerKeys = {"color", "backgroundColor", "borderColor"};
  for (const std::string& name : kNames) {
    const VariantConfig& config = mbutton_set::getTolmVariant(name);
    EXPECT_EQ(keysOf(config.layout()),
              (std::vector<std::string>{"direction", "wrap", "horizontalAlign", "verticalAlign", "gap",
                                        "horizontalPadding", "paddingTop", "paddingBottom", "minWidth",
                                        "maxWidth"}));
    // Collects pointers so that the defaults and each item entry go through the same checks
    // without being copied.
    std::vector<const Json*> maps = {&config.itemDefaults()};
    for (const Json& item : config.item()) maps.push_back(&item);
    for (const Json* map : maps) {
      EXPECT_EQ(keysOf(*map), styleKeys) << name;
      for (const char* state : {"$hover", "$active", "$disabled"}) {
        EXPECT_EQ(keysOf(map->at(state)), layerKeys) << name << " " << state;
      }
    }
  }
}

TEST(MButtonSetVariants, ItemEntries) {
  const Json emptyLayer = layer("", "", "");
  for (const std::string& name : kNames) {
    const VariantConfig& config = mbutton_set::getTolmVariant(name);
    // Pair variants hold two entries with their own colours, so they are checked in the second
    // loop.
    if (name.starts_with("pair-")) {
      continue;
    }
    // This has to be an `ASSERT`: if the list were empty, the index below would be out of range.
    ASSERT_EQ(config.item().size(), 1u) << name;
    Json expected = config.itemDefaults();
    // The single entry repeats the defaults but with blank state layers; the state colours of
    // these variants live in the defaults alone. The assignment changes existing keys of a copy,
    // so neither the key order nor the shared config is affected.
    expected["$hover"] = expected["$active"] = expected["$disabled"] = emptyLayer;
    EXPECT_EQ(config.item()[0], expected) << name;
  }
  for (const char* name : {"pair-fill", "pair-end"}) {
    const VariantConfig& config = mbutton_set::getTolmVariant(name);
    ASSERT_EQ(config.item().size(), 2u) << name;
    // Entry 0 is the outline button and entry 1 the filled one. Each expectation starts from the
    // defaults, so sizes and fonts must match them and only the colour keys, border width and
    // state layers may differ.
    Json secondary = config.itemDefaults();
    secondary["color"] = kFg + "default";
    secondary["backgroundColor"] = kBg + "bg-default";
    secondary["borderColor"] = kBorder + "assist";
    secondary["borderWidth"] = kBw + "regular";
    secondary["$hover"] = layer("", kBg + "secondary", kBorder + "assist");
    secondary["$active"] = layer("", "active_darken", "active_darken");
    secondary["$disabled"] = layer(kFg + "disabled", "", "");
    EXPECT_EQ(config.item()[0], secondary) << name;

    Json primary = config.itemDefaults();
    primary["color"] = kFg + "inverse";
    primary["backgroundColor"] = kBg + "brand";
    // The border uses the brand colour here, unlike "primary-fill", whose border is transparent.
    primary["borderColor"] = kBorder + "brand";
    primary["borderWidth"] = kBw + "none";
    primary["$hover"] = layer("", "hover_lighten", "hover_lighten");
    primary["$active"] = layer("", "active_darken", "active_darken");
    primary["$disabled"] = layer(kFg + "disabled", kBg + "disabled", kBg + "disabled");
    EXPECT_EQ(config.item()[1], primary) << name;
  }
}

// Every token path in the table names a token of the tree with the right kind of value.
TEST(MButtonSetVariants, EveryTokenPathResolves) {
  const ThemeResolver theme(tolmTheme());
  const auto check = [&theme](const std::string& variant, const std::string& key, const Json& value) {
    // A dot is what marks a token path. Numbers, nested layers, empty strings, "44px" and
    // "hover_lighten" are skipped, so a literal with a decimal point, such as "1.5px", would
    // wrongly be looked up as a token.
    if (!value.is_string() || value.get<std::string>().find('.') == std::string::npos) {
      return;
    }
    // Leaving out the first letter lets one search match both "color" and the capitalised ending
    // of "backgroundColor". Everything else, font weight included, must resolve as a dimension.
    const bool colour = key.find("olor") != std::string::npos;
    if (colour) {
      EXPECT_TRUE(theme.resolveColor(value)) << variant << " " << key << " " << value;
    } else {
      EXPECT_TRUE(theme.resolveDimension(value)) << variant << " " << key << " " << value;
    }
  };
  for (const std::string& name : kNames) {
    const VariantConfig& config = mbutton_set::getTolmVariant(name);
    for (const auto& [key, value] : config.layout().items()) check(name, key, value);
    std::vector<const Json*> maps = {&config.itemDefaults()};
    for (const Json& item : config.item()) maps.push_back(&item);
    for (const Json* map : maps) {
      for (const auto& [key, value] : map->items()) {
        check(name, key, value);
        // `check` ignores objects, so the state layers need this extra step down to have their own
        // paths tested.
        if (value.is_object()) {
          for (const auto& [layerKey, layerValue] : value.items()) check(name, layerKey, layerValue);
        }
      }
    }
  }
}

TEST(MButtonSetVariants, PrimaryFillStatesResolveToDerivedColours) {
  const ThemeResolver theme(tolmTheme());
  const StateStyleResolver states(theme);
  const Json& style = mbutton_set::getTolmVariant("primary-fill").itemDefaults();
  // The hover and active values can be worked out from the base #1677FF. Moving each channel a
  // tenth of the way to 255 takes 0x16 (22) to 45, or 0x2D; scaling by 0.9 takes it to 20, or
  // 0x14. The disabled colours come straight from tokens.
  const struct {
    std::optional<std::string_view> key;
    const char* background;
    const char* color;
  } cases[] = {
      {std::nullopt, "#1677FFFF", "#FFFFFFFF"},
      {"$hover", "#2D85FFFF", "#FFFFFFFF"},
      {"$active", "#146BE6FF", "#FFFFFFFF"},
      {"$disabled", "#E5E6EBFF", "#C0C4CCFF"},
  };
  for (const auto& c : cases) {
    const Json resolved = states.resolve(style, c.key);
    EXPECT_EQ(hex(theme.resolveColor(resolved["backgroundColor"])), c.background) << c.key.value_or("-");
    // The hover layer's empty colour replaces the label colour in the shared step;
    // the button applies its own non-empty-only rule on top.
    if (!c.key || *c.key == "$disabled") {
      EXPECT_EQ(hex(theme.resolveColor(resolved["color"])), c.color) << c.key.value_or("-");
    }
  }
  // A loading button is resolved with the disabled layer. That layer has no "loadingColor" key, so
  // the spinner colour from the base style must come through unchanged.
  const Json loading = states.resolve(style, "$disabled");
  EXPECT_EQ(theme.resolveDimension(style["loadingSize"]), 16);
  EXPECT_EQ(hex(theme.resolveColor(loading["loadingColor"])), "#909399FF");
}

}  // namespace
}  // namespace tolm
