/*
 * Checks the parsing and resolving steps behind the state view without building a widget: the
 * status word, font weights, the width rule, the resolved style and the kind of an image source.
 * Most tests run a table of inputs through one static function and print the input on failure,
 * which names the failing row.
 */
#include "app/component_kit/components/mstate_view/mstate_view_style.h"

#include <gtest/gtest.h>

#include "app/component_kit/components/mstate_view/mstate_view_variants.h"
#include "app/component_kit/components/mstate_view/state_image.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Surrounding spaces are trimmed but case counts, so "Loading" is not a status. Unknown words,
// null and the number 3 end up as "empty".
TEST(MStateViewStatus, OnlyTheThreeWordsAsWritten) {
  const struct {
    Json value;
    const char* status;
  } cases[] = {{"loading", "loading"}, {"  loading ", "loading"}, {"Loading", "empty"}, {"error", "error"},
               {"", "empty"},           {Json(), "empty"},           {3, "empty"}};
  for (const auto& c : cases) EXPECT_EQ(parseMStateViewStatus(c.value), c.status) << c.value.dump();
}

TEST(MStateViewStyle, FontWeightRoundsToHundredsAndKnowsWords) {
  const ThemeResolver resolver(tolmTheme());
  // Numbers are rounded to the nearest hundred and kept within 100 to 900: 449 gives 400, 450
  // gives 500, 40 is raised to 100 and 1200 lowered to 900. Numeric text is treated alike, "650"
  // giving 700, and an unknown word such as "thin" gives 400.
  const struct {
    Json value;
    int weight;
  } cases[] = {{450, 500}, {449, 400}, {40, 100}, {1200, 900}, {"650", 700}, {"weight.semantic.type.semiBold", 600},
               {"semiBold", 600}, {"semibold", 600}, {"medium", 500}, {"bold", 700}, {"thin", 400}, {Json(), 400}};
  for (const auto& c : cases) EXPECT_EQ(MStateViewStyle::fontWeight(resolver, c.value), c.weight) << c.value.dump();
}

TEST(MStateViewStyle, StateViewWidthRule) {
  EXPECT_EQ(StateViewWidthRule::parse("100%").kind, StateViewWidthRule::Kind::full);
  EXPECT_EQ(StateViewWidthRule::parse(" auto ").kind, StateViewWidthRule::Kind::natural);
  EXPECT_EQ(StateViewWidthRule::parse(Json()).kind, StateViewWidthRule::Kind::natural);
  // Of the percentages tried here only "100%" has a meaning of its own; "50%" is not taken as a
  // fixed width of 50 but as the natural width.
  EXPECT_EQ(StateViewWidthRule::parse("50%").kind, StateViewWidthRule::Kind::natural);
  const StateViewWidthRule fixed = StateViewWidthRule::parse("240px");
  EXPECT_EQ(fixed.kind, StateViewWidthRule::Kind::fixed);
  EXPECT_EQ(fixed.width, 240);
  // A bare number is a fixed width too, and its fraction is kept.
  EXPECT_EQ(StateViewWidthRule::parse(180.5).width, 180.5);
}

TEST(MStateViewStyle, DefaultVariant) {
  // "x" names no variant, so this resolves the default one.
  const MStateViewStyle style = MStateViewStyle::resolve(mstate_view::getTolmVariant("x"), tolmTheme());
  EXPECT_EQ(style.width, "100%");
  EXPECT_EQ(style.minHeight, 0);
  EXPECT_EQ(style.imageSize, 150);
  EXPECT_EQ(style.loadingSize, 24);
  EXPECT_EQ(style.loadingGap, 8);
  EXPECT_EQ(style.description.fontSize, 14);
  EXPECT_EQ(style.description.lineHeight, 1.5);
  EXPECT_EQ(style.description.color, QColor("#909399"));
  EXPECT_EQ(style.description.alignment, Qt::AlignHCenter);
  EXPECT_EQ(style.errorAction.lineHeight, 1.5);

  // A config without entries shows the built-in fallbacks, which differ from the default variant:
  // 30 instead of 24 for the loading size, another text colour, and no line height at all rather
  // than 1.5.
  const MStateViewStyle empty = MStateViewStyle::resolve(VariantConfig(), tolmTheme());
  EXPECT_EQ(empty.loadingSize, 30);
  EXPECT_EQ(empty.secondaryDescription.fontSize, 12);
  EXPECT_EQ(empty.description.lineHeight, std::nullopt);
  EXPECT_EQ(empty.description.color, QColor("#303133"));
}

TEST(StateImage, SourceKinds) {
  using K = StateImage::Kind;
  const struct {
    const char* source;
    K kind;
  } cases[] = {{"simple", K::simpleIllustration}, {"blue", K::blueIllustration}, {"Simple", K::defaultIllustration},
               {"", K::defaultIllustration},      {"box", K::defaultIllustration},
               {"http://host/a.png", K::network},  {"https://host/a", K::network},
               {"httpx://host/a.png", K::rasterAsset}, {"images/empty", K::rasterAsset},
               {"EMPTY.SVG", K::svgAsset},         {"a/b.webp", K::rasterAsset}, {"pic.JPEG", K::rasterAsset}};
  for (const auto& c : cases) EXPECT_EQ(StateImage::kindOf(c.source), c.kind) << c.source;
}

}  // namespace
}  // namespace tolm
