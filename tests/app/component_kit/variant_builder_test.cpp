/*
 * Checks how a button set variant is changed through its builder: start from a parsed or generated
 * config, chain setters, then take the outcome with toConfig(). Setters leave the builder they are
 * called on as it was and return the changed one, so the result of a chain must be kept. The item
 * setters write to the defaults and carry the change into items that followed the old default.
 * Each toConfig() call hands out a separate copy.
 */
#include "app/component_kit/variants/mbutton_set_variant_builder.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace tolm {
namespace {

// value() throws when fromJson rejects the text, so a bad fixture ends the test at once.
VariantConfig parse(const char* text) { return VariantConfig::fromJson(Json::parse(text)).value(); }

TEST(VariantBuilder, NeverChangesTheGeneratedVariantOrItself) {
  const VariantConfig& generated = mbutton_set::getTolmVariant("text-fill");
  // A snapshot is needed because generated is a reference and would change along with any unwanted
  // write.
  const Json before = generated.toJson();

  const MButtonSetVariantBuilder builder = createMButtonSetVariant(generated);
  const MButtonSetVariantConfig first = builder.toConfig();
  const MButtonSetVariantConfig danger =
      builder.setItemColor("color.semantic.type_fg.danger")
          .setItemDefaultsProperty("$active", Json{{"color", "color.semantic.type_bg.danger"},
                                                   {"backgroundColor", ""},
                                                   {"borderColor", ""}})
          .setItemStyle(2, Json{{"color", "x.y"}})
          .toConfig();

  EXPECT_EQ(generated.toJson(), before);
  EXPECT_EQ(mbutton_set::getTolmVariant("text-fill").toJson(), before);
  // The setters above were called on this builder, so an unchanged result shows that they worked
  // on another one.
  EXPECT_EQ(builder.toConfig(), first);
  EXPECT_EQ(first.toJson(), before);
  EXPECT_EQ(danger.itemDefaults()["color"], "color.semantic.type_fg.danger");
  EXPECT_EQ(danger.item()[0]["color"], "color.semantic.type_fg.danger");
  EXPECT_EQ(danger.itemDefaults()["$active"],
            (Json{{"color", "color.semantic.type_bg.danger"}, {"backgroundColor", ""}, {"borderColor", ""}}));
}

TEST(VariantBuilder, EveryToConfigIsAFreshEqualCopy) {
  const MButtonSetVariantBuilder builder = createMButtonSetVariant(mbutton_set::getTolmVariant("pair-end"));
  const MButtonSetVariantConfig a = builder.toConfig();
  const MButtonSetVariantConfig b = builder.toConfig();
  // A returned reference could hand two callers the same object, so returning by value is fixed at
  // compile time.
  static_assert(std::is_same_v<decltype(builder.toConfig()), MButtonSetVariantConfig>);
  EXPECT_EQ(a, b);
  // Equality alone would also hold for shared storage, so the sections' addresses have to differ
  // as well.
  EXPECT_FALSE(a.sharesStorageWith(b));
  EXPECT_NE(&a.itemDefaults(), &b.itemDefaults());
  EXPECT_NE(&a.item(), &b.item());
  EXPECT_FALSE(a.sharesStorageWith(mbutton_set::getTolmVariant("pair-end")));
}

// Index 3 on a list of one fills positions 1 and 2 with empty maps, and the existing item stays as
// it was.
TEST(VariantBuilder, SetItemStylePadsWithEmptyItems) {
  const VariantConfig config = createMButtonSetVariant(parse(R"({"Item": [{"color": "a.b"}]})"))
                                   .setItemStyle(3, Json{{"color", "c.d"}})
                                   .toConfig();
  EXPECT_EQ(config.item(), Json::parse(R"([{"color": "a.b"}, {}, {}, {"color": "c.d"}])"));
}

TEST(VariantBuilder, ItemSettersMoveItemsThatFollowedTheDefault) {
  const VariantConfig base = parse(R"({
      "ItemDefaults": {"color": "a.a", "borderRadius": 8},
      "Item": [{"color": "a.a"}, {"color": ""}, {"color": "b.b"}, {"fontSize": 12}]})");
  // Items are judged against the default from before the call, a.a. An equal, empty or missing
  // colour takes n.n, while b.b counts as the item's own choice and stays. Against the new
  // default, a.a would look like an own choice too.
  const VariantConfig changed = createMButtonSetVariant(base).setItemColor("n.n").toConfig();
  EXPECT_EQ(changed.itemDefaults(), (Json{{"color", "n.n"}, {"borderRadius", 8}}));
  EXPECT_EQ(changed.item(), Json::parse(R"([{"color": "n.n"}, {"color": "n.n"}, {"color": "b.b"},
                                             {"fontSize": 12, "color": "n.n"}])"));
}

// Empty defaults and one empty item let exact equality show that no other key was written. A key
// can differ from its setter's name: setItemMinWidth writes btnMinWidth.
TEST(VariantBuilder, EachSetterWritesItsKey) {
  const VariantConfig base = parse(R"({"ItemDefaults": {}, "Item": [{}]})");
  const MButtonSetVariantBuilder builder = createMButtonSetVariant(base);
  const struct {
    MButtonSetVariantBuilder built;
    const char* key;
    Json value;
  } cases[] = {
      {builder.setItemColor("c.c"), "color", "c.c"},
      {builder.setItemBorderColor("b.b"), "borderColor", "b.b"},
      {builder.setItemBackgroundColor("g.g"), "backgroundColor", "g.g"},
      {builder.setItemHorizontalPadding(7), "horizontalPadding", 7},
      {builder.setItemBorderRadius(6), "borderRadius", 6},
      {builder.setItemMinWidth("64px"), "btnMinWidth", "64px"},
  };
  for (const auto& c : cases) {
    const VariantConfig config = c.built.toConfig();
    EXPECT_EQ(config.itemDefaults(), (Json{{c.key, c.value}})) << c.key;
    EXPECT_EQ(config.item(), Json::array({Json{{c.key, c.value}}})) << c.key;
  }
}

TEST(VariantBuilder, CompactOutlinedButton) {
  const VariantConfig config = createMButtonSetVariant(mbutton_set::getTolmVariant("secondary-outline-h36"))
                                   .setItemMinWidth("64px")
                                   .setItemBorderRadius(6)
                                   .setItemHorizontalPadding(7)
                                   .toConfig();
  // The defaults and the first item must agree after the chain. No setter touched height, so it
  // has to survive.
  for (const Json* style : {&config.itemDefaults(), &config.item()[0]}) {
    EXPECT_EQ((*style)["btnMinWidth"], "64px");
    EXPECT_EQ((*style)["borderRadius"], 6);
    EXPECT_EQ((*style)["horizontalPadding"], 7);
    EXPECT_EQ((*style)["height"], "36px");
  }
}

TEST(VariantBuilder, StateLayerPropertyReplacesTheWholeLayer) {
  const VariantConfig config =
      createMButtonSetVariant(mbutton_set::getTolmVariant("primary-fill"))
          .setItemDefaultsProperty("$active", Json{{"color", "color.semantic.type_bg.danger"}})
          .setItemDefaults(Json{{"newKey", 1}})
          .toConfig();
  EXPECT_EQ(config.itemDefaults()["$active"], (Json{{"color", "color.semantic.type_bg.danger"}}));
  // Replaced keys keep their place; new keys go last.
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.itemDefaults().items()) keys.push_back(key);
  // $active sits at index 24 in this variant, so adding or removing a default ahead of it changes
  // the number.
  EXPECT_EQ(keys[24], "$active");
  EXPECT_EQ(keys.back(), "newKey");
}

}  // namespace
}  // namespace tolm
