/*
 * Checks how loosely typed style values from variant JSON become the margins, sizes, colours and
 * alignment of a popup menu, without creating a widget. The helpers for single values come first,
 * then MPopupMenuStyle::from, which builds a whole style from a variant and the theme. The last
 * tests cover the hex text form of a colour and the parsing of an option's tone. Unusable values
 * give an empty optional or a default rather than an error.
 */
#include "app/component_kit/components/mpopup_menu/mpopup_menu_style.h"

#include <gtest/gtest.h>

#include "app/component_kit/components/mpopup_menu/mpopup_menu_option.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "tests/app/component_kit/test_colors.h"

namespace tolm {
namespace {

using tolm_test::hex;

// The text lists top, right, bottom, left, while QMarginsF takes left, top, right, bottom: "1 2 3
// 4" becomes (4, 1, 2, 3). Two parts mean vertical then horizontal, so "8px 0" is 8 above and
// below. Three parts are rejected, and one unresolvable part such as "auto" voids the whole value.
TEST(MPopupMenuStyle, InsetsTakeOneTwoOrFourResolvablePartsElseNone) {
  const ThemeResolver resolver(tolmTheme());
  const struct {
    Json value;
    std::optional<QMarginsF> insets;  // left, top, right, bottom
  } cases[] = {
      {"8px 0", QMarginsF(0, 8, 0, 8)},
      {"4px 8px 2px", std::nullopt},
      {"4px auto", std::nullopt},
      {"1 2 3 4", QMarginsF(4, 1, 2, 3)},
      {"1 2 3 4 5", std::nullopt},
      {"spacing.semantic.alias.s", QMarginsF(8, 8, 8, 8)},
      {Json{{"value", "2px 6px"}}, QMarginsF(6, 2, 6, 2)},
      {"", std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MPopupMenuStyle::edgeInsets(resolver, c.value), c.insets) << c.value.dump();
  }
}

TEST(MPopupMenuStyle, StyleStringsDimensionsAndAlignment) {
  const ThemeResolver resolver(tolmTheme());
  EXPECT_EQ(MPopupMenuStyle::styleString(Json{{"baseValue", " 12px "}}), "12px");
  EXPECT_EQ(MPopupMenuStyle::styleString("  "), std::nullopt);
  EXPECT_EQ(MPopupMenuStyle::optionalDimension(resolver, "auto"), std::nullopt);
  EXPECT_EQ(MPopupMenuStyle::optionalDimension(resolver, "128px"), 128);
  EXPECT_EQ(MPopupMenuStyle::optionalDimension(resolver, "wide"), std::nullopt);
  EXPECT_EQ(MPopupMenuStyle::parseAlignment("center"), Qt::AlignHCenter);
  EXPECT_EQ(MPopupMenuStyle::parseAlignment("end"), Qt::AlignRight);
  // The accepted word is "end"; "right" is not recognised and falls back to left.
  EXPECT_EQ(MPopupMenuStyle::parseAlignment("right"), Qt::AlignLeft);
}

TEST(MPopupMenuStyle, NamedVariantsAndFallbacks) {
  // An unknown name yields the filled menu instead of failing.
  const MPopupMenuStyle filled = MPopupMenuStyle::from(mpopup_menu::getTolmVariant("no-such"), tolmTheme());
  EXPECT_EQ(filled.menuWidth, 128);
  EXPECT_EQ(filled.menuMaxHeight, 200);
  EXPECT_EQ(filled.menuPadding, QMarginsF(0, 8, 0, 8));
  EXPECT_EQ(filled.itemPadding, QMarginsF(16, 0, 16, 0));
  EXPECT_EQ(filled.itemHeight, 40);
  EXPECT_EQ(filled.fontSize, 12);
  EXPECT_EQ(filled.menuBorderRadius, 4);
  EXPECT_EQ(filled.menuBorderWidth, 0);
  EXPECT_EQ(filled.menuElevation, 12);
  // This helper writes the alpha as the last two digits, so FF at the end means opaque.
  EXPECT_EQ(hex(filled.selectedItemBackgroundColor), "#1677FFFF");
  EXPECT_EQ(hex(filled.selectedItemTextColor), "#FFFFFFFF");
  EXPECT_EQ(hex(filled.dangerItemTextColor), "#F5222DFF");

  const MPopupMenuStyle outlined = MPopupMenuStyle::from(mpopup_menu::getTolmVariant("outlined-popup-menu"), tolmTheme());
  EXPECT_EQ(outlined.iconGap, 10);
  EXPECT_EQ(outlined.menuMaxHeight, 240);
  EXPECT_EQ(outlined.menuPadding, QMarginsF(0, 4, 0, 4));
  EXPECT_EQ(outlined.selectedItemBackgroundColor.alpha(), 0);
  EXPECT_EQ(hex(outlined.selectedItemTextColor), "#303133FF");

  // With nothing configured the width stays unset, while the maximum height, paddings and shadow
  // colour get fallbacks. These differ from the filled variant in places: 240 instead of 200 high,
  // and 12 instead of 16 at the sides of an option.
  const MPopupMenuStyle empty = MPopupMenuStyle::from(VariantConfig(), tolmTheme());
  EXPECT_EQ(empty.menuWidth, std::nullopt);
  EXPECT_EQ(empty.menuMaxHeight, 240);
  EXPECT_EQ(empty.menuPadding, QMarginsF(0, 8, 0, 8));
  EXPECT_EQ(empty.itemPadding, QMarginsF(12, 0, 12, 0));
  EXPECT_EQ(hex(empty.menuShadowColor), "#00000033");

  const auto autoItems = *VariantConfig::fromJson(Json::parse(R"({"layout": {"itemHeight": "auto"}})"));
  const MPopupMenuStyle natural = MPopupMenuStyle::from(autoItems, tolmTheme());
  // "auto" is kept as a flag of its own and leaves the height empty.
  EXPECT_TRUE(natural.itemHeightAuto);
  EXPECT_EQ(natural.itemHeight, std::nullopt);
}

TEST(MPopupMenuStyle, HexDropsAlpha) {
  // Qualified because the using declaration above brings in the test helper of the same name,
  // which keeps the alpha and writes upper case. Here 0x80 is dropped and 0x03 keeps its leading
  // zero.
  EXPECT_EQ(tolm::hex(QColor(0x11, 0xAB, 0x03, 0x80)), "#11ab03");
}

// Case and surrounding spaces are ignored; an unknown word or a null value gives the normal tone.
TEST(MPopupMenuItemTone, ParseAndTextForm) {
  EXPECT_EQ(parseMPopupMenuItemTone(" DANGER "), MPopupMenuItemTone::danger);
  EXPECT_EQ(parseMPopupMenuItemTone("warn"), MPopupMenuItemTone::normal);
  EXPECT_EQ(parseMPopupMenuItemTone(Json()), MPopupMenuItemTone::normal);
  EXPECT_EQ(toString(MPopupMenuItemTone::danger), "MPopupMenuItemTone.danger");
}

}  // namespace
}  // namespace tolm
