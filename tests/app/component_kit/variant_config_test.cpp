/*
 * Checks how a variant config is read from JSON, written back, copied and cloned. Reading accepts
 * several spellings of a section name and writing uses one fixed set, so a round trip keeps the
 * config equal though the text may differ. Copies share their unchanged sections, which the tests
 * prove by comparing addresses, while a clone has storage of its own.
 */
#include "app/component_kit/variants/variant_config.h"

#include <gtest/gtest.h>

namespace tolm {
namespace {

VariantConfig parse(const char* text) {
  std::string error;
  auto config = VariantConfig::fromJson(Json::parse(text), &error);
  EXPECT_TRUE(config) << error;
  // Falls back to an empty config after the recorded failure, so the test goes on instead of
  // throwing.
  return config.value_or(VariantConfig());
}

TEST(VariantConfig, RoundTripsThroughJsonWithFixedSectionNames) {
  // Keys inside a section keep their order, z before a. The list entry 5 is no map and becomes {},
  // so the list keeps its length.
  const VariantConfig config = parse(R"({
      "layout": {"z": "1px", "a": "color.semantic.type_bg.brand", "$hover": {"z": "2px"}},
      "appearance": {"backgroundColor": ""},
      "itemDefaults": {"color": "x.y"},
      "children": [{"color": "a.b"}, 5]})");
  const Json json = config.toJson();
  EXPECT_EQ(json.dump(),
            R"({"layout":{"z":"1px","a":"color.semantic.type_bg.brand","$hover":{"z":"2px"}},)"
            R"("appearance":{"backgroundColor":""},"ItemDefaults":{"color":"x.y"},)"
            R"("Item":[{"color":"a.b"},{}]})");
  EXPECT_EQ(VariantConfig::fromJson(json), config);
}

TEST(VariantConfig, PicksTheFirstSpellingThatHoldsAValue) {
  // A null counts as absent, so the search moves on to the next spelling. It ends at item, and
  // children is not merged in.
  const VariantConfig config = parse(R"({
      "ItemDefaults": null, "itemDefaults": {"a": 1},
      "Item": null, "item": [{"b": 2}], "children": [{"c": 3}]})");
  EXPECT_EQ(config.itemDefaults(), (Json{{"a", 1}}));
  EXPECT_EQ(config.item(), Json::parse(R"([{"b": 2}])"));
}

// A map section of the wrong type turns into an empty map, but a list section of the wrong type
// rejects the whole config and fills in the error.
TEST(VariantConfig, MalformedSectionsDegradeOrAreRejected) {
  const VariantConfig loose = parse(R"({"layout": [1], "appearance": "x", "responsiveOverrides": 3})");
  EXPECT_EQ(loose.layout(), Json::object());
  EXPECT_EQ(loose.appearance(), Json::object());
  EXPECT_EQ(loose.responsiveOverrides(), Json::object());
  EXPECT_EQ(loose.item(), Json::array());
  EXPECT_EQ(loose.breakpoints(), Json::array());

  for (const char* text : {R"({"Item": {"a": 1}})", R"({"children": "x"})",
                           R"({"breakpoints": {"id": "md"}})"}) {
    std::string error;
    EXPECT_FALSE(VariantConfig::fromJson(Json::parse(text), &error)) << text;
    EXPECT_NE(error.find("must be a list"), std::string::npos) << error;
  }
  // Null is treated as absent, not as a wrong type, and the error argument may be left out.
  EXPECT_TRUE(VariantConfig::fromJson(Json::parse(R"({"breakpoints": null})")));
}

TEST(VariantConfig, WritesBreakpointsAndOverridesOnlyWhenPresent) {
  const VariantConfig config = parse(R"({
      "breakpoints": [{"id": "md", "minWidth": 600}],
      "responsiveOverrides": {"layout": {"md": {"gap": "8px"}}}})");
  std::vector<std::string> keys;
  // Kept in a variable because items() refers to the object it is called on, and a temporary could
  // be gone before the loop body runs.
  const Json json = config.toJson();
  for (const auto& [key, value] : json.items()) {
    keys.push_back(key);
  }
  // The first four names are written although the input has none of them.
  EXPECT_EQ(keys, (std::vector<std::string>{"layout", "appearance", "ItemDefaults", "Item",
                                            "breakpoints", "responsiveOverrides"}));
}

TEST(VariantConfig, CopyWithReplacesOnlyWhatIsGiven) {
  const VariantConfig config = parse(R"({"layout": {"gap": 1}, "appearance": {"a": 1},
      "breakpoints": [{"id": "md", "minWidth": 1}], "responsiveOverrides": {"layout": {}}})");
  // With nothing to replace, the copy shares all its storage. One replaced section makes
  // sharesStorageWith false, though the others keep their addresses.
  EXPECT_TRUE(config.copyWith({}).sharesStorageWith(config));

  const VariantConfig changed = config.copyWith({.layout = Json{{"gap", 2}}});
  EXPECT_FALSE(changed.sharesStorageWith(config));
  EXPECT_EQ(changed.layout(), (Json{{"gap", 2}}));
  EXPECT_EQ(&changed.appearance(), &config.appearance());
  EXPECT_EQ(&changed.breakpoints(), &config.breakpoints());
  EXPECT_EQ(&changed.responsiveOverrides(), &config.responsiveOverrides());
  EXPECT_EQ(config.layout(), (Json{{"gap", 1}}));
}

TEST(VariantConfig, TypedVariantSharesTheSections) {
  // The typed variant adds no data of its own, so the conversion can share the sections instead of
  // copying them.
  struct Sample final : TypedVariantConfig<Sample> {};
  const VariantConfig config = parse(R"({"layout": {"gap": 1}})");
  const Sample typed = Sample::fromVariantConfig(config);
  EXPECT_TRUE(typed.sharesStorageWith(config));
}

TEST(VariantConfig, CloneCopiesEverySection) {
  const VariantConfig config = parse(R"({"layout": {"gap": 1}, "Item": [{"a": {"b": 1}}]})");
  const VariantConfig clone = cloneConfig(config);
  EXPECT_EQ(clone, config);
  EXPECT_NE(&clone.layout(), &config.layout());
  EXPECT_NE(&clone.item(), &config.item());
  // This section was absent from the input, so even empty lists must not be shared.
  EXPECT_NE(&clone.breakpoints(), &config.breakpoints());
}

}  // namespace
}  // namespace tolm
