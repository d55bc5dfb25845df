/*
 * Checks how a variant's breakpoints and overrides are folded into its base sections for a given
 * width. `activeBreakpointIds` picks the breakpoints whose minimum is reached, and
 * `resolveResponsiveVariantConfig` merges their layers in list order into a new config, leaving
 * the input as it was. When nothing applies, the result must share storage with the input instead
 * of being an equal copy.
 */
#include "app/component_kit/variants/responsive_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolm {
namespace {

// `value()` throws when the JSON does not form a config, so a bad fixture fails its test at once.
VariantConfig parse(const char* text) { return VariantConfig::fromJson(Json::parse(text)).value(); }

// The fixture mixes usable and ignored entries. " 900 " counts as 900, while breakpoints with no
// id, an empty id or a non-numeric minimum never become active. The lower-case "itemDefaults"
// override must have no effect.
const char* const kResponsive = R"({
  "layout": {"gap": "4px", "pad": "2px", "keep": "k"},
  "appearance": {"backgroundColor": "a.b"},
  "ItemDefaults": {"color": "c.d"},
  "Item": [{"color": "i0"}, {"color": "i1"}],
  "breakpoints": [{"id": "md", "minWidth": 600}, {"id": "lg", "minWidth": " 900 "},
                  {"minWidth": 1}, {"id": "", "minWidth": 1}, {"id": "odd", "minWidth": "wide"}],
  "responsiveOverrides": {
    "layout": {"md": {"gap": "8px", "pad": "3px", "keep": "", "none": null},
               "lg": {"gap": "16px", "added": "x"}},
    "appearance": {"lg": {"backgroundColor": "e.f"}},
    "ItemDefaults": {"md": {"color": "g.h"}},
    "itemDefaults": {"md": {"color": "wrong.spelling"}},
    "Item": [{}, {"md": {"color": "m1"}}, null, {"lg": {"color": "l3"}}]
  }})";

TEST(ResponsiveVariant, ActiveBreakpointsCountFromTheirMinimumInListOrder) {
  const VariantConfig config = parse(kResponsive);
  const struct {
    double width;
    // The minimum is inclusive: 600 activates "md" and 599.9 does not.
    std::vector<std::string> ids;
  } cases[] = {
      {950, {"md", "lg"}}, {900, {"md", "lg"}}, {600, {"md"}}, {599.9, {}}, {0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activeBreakpointIds(config, c.width), c.ids) << c.width;
  }
}

TEST(ResponsiveVariant, MergesEveryActiveLayerLaterBreakpointWinning) {
  const VariantConfig config = parse(kResponsive);
  const VariantConfig wide = resolveResponsiveVariantConfig(config, std::nullopt, 950);
  // At 950 both layers apply: gap goes 4px, 8px, 16px, and pad stays at the 3px set by "md". The
  // empty "keep" and the null "none" override nothing. Comparing the dumped text also fixes the
  // key order, with new keys last.
  EXPECT_EQ(wide.layout().dump(), R"({"gap":"16px","pad":"3px","keep":"k","added":"x"})");
  EXPECT_EQ(wide.appearance(), (Json{{"backgroundColor", "e.f"}}));
  EXPECT_EQ(wide.itemDefaults(), (Json{{"color", "g.h"}}));
  // Item overrides match by index and can lengthen the list: two base items become four, starting
  // from empty objects, and the null entry leaves its slot as {}.
  EXPECT_EQ(wide.item(), Json::parse(R"([{"color": "i0"}, {"color": "m1"}, {}, {"color": "l3"}])"));
  EXPECT_EQ(wide.breakpoints(), config.breakpoints());
  EXPECT_EQ(wide.responsiveOverrides(), config.responsiveOverrides());

  const VariantConfig medium = resolveResponsiveVariantConfig(config, std::nullopt, 600);
  EXPECT_EQ(medium.layout().dump(), R"({"gap":"8px","pad":"3px","keep":"k"})");
  EXPECT_EQ(medium.appearance(), config.appearance());
  // The fourth slot exists even though its "lg" layer is inactive, because the length follows the
  // override list and not the active layers.
  EXPECT_EQ(medium.item(), Json::parse(R"([{"color": "i0"}, {"color": "m1"}, {}, {}])"));

  // The generated variant itself is never touched.
  EXPECT_EQ(config.layout().dump(), R"({"gap":"4px","pad":"2px","keep":"k"})");
}

TEST(ResponsiveVariant, ReturnsTheSameVariantWhenNothingApplies) {
  const VariantConfig config = parse(kResponsive);
  const VariantConfig plain = parse(R"({"layout": {"gap": 1}})");
  const VariantConfig noOverrides =
      parse(R"({"breakpoints": [{"id": "md", "minWidth": 1}], "layout": {"gap": 1}})");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  EXPECT_TRUE(resolveResponsiveVariantConfig(plain, std::nullopt, 5000).sharesStorageWith(plain));
  EXPECT_TRUE(resolveResponsiveVariantConfig(noOverrides, std::nullopt, 5000).sharesStorageWith(noOverrides));
  EXPECT_TRUE(resolveResponsiveVariantConfig(config, std::nullopt, 100).sharesStorageWith(config));
  // An infinite or NaN container width activates no breakpoint, even though infinity exceeds every
  // minimum.
  EXPECT_TRUE(resolveResponsiveVariantConfig(config, std::nullopt, inf).sharesStorageWith(config));
  EXPECT_TRUE(resolveResponsiveVariantConfig(config, std::nullopt, nan).sharesStorageWith(config));
}

TEST(ResponsiveVariant, ViewportBasisUsesTheViewportWhenKnown) {
  const VariantConfig config = parse(kResponsive);
  using Basis = ResponsiveBreakpointBasis;
  // The second argument is the viewport width and the third the container width, so 950 selects
  // "lg" here. With the viewport unknown, the next call falls back to the container's 650 and gets
  // "md".
  EXPECT_EQ(resolveResponsiveVariantConfig(config, 950, 100, Basis::viewport).layout()["gap"], "16px");
  EXPECT_EQ(resolveResponsiveVariantConfig(config, std::nullopt, 650, Basis::viewport).layout()["gap"], "8px");
  // The container basis ignores the viewport.
  EXPECT_TRUE(resolveResponsiveVariantConfig(config, 950, 100).sharesStorageWith(config));
  // An unbounded container with a known viewport still resolves by the viewport.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(resolveResponsiveVariantConfig(config, 950, inf, Basis::viewport).layout()["gap"], "16px");
}

TEST(ResponsiveVariant, ItemOverridesThatAreNoListLeaveItemsAlone) {
  // "Item" overrides must be a list with one entry per item. Here they are keyed directly by
  // breakpoint, so they are ignored, while the layout override of the same breakpoint still
  // applies and creates a layout the base lacks.
  const VariantConfig config = parse(R"({
      "Item": [{"color": "i0"}],
      "breakpoints": [{"id": "md", "minWidth": 0}],
      "responsiveOverrides": {"Item": {"md": {"color": "x"}}, "layout": {"md": {"gap": 1}}}})");
  const VariantConfig resolved = resolveResponsiveVariantConfig(config, std::nullopt, 10);
  EXPECT_EQ(resolved.item(), config.item());
  EXPECT_EQ(resolved.layout(), (Json{{"gap", 1}}));
}

}  // namespace
}  // namespace tolm
