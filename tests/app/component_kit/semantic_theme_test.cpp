/*
 * Checks the semantic theme accessors against literal values, against the token tables, and
 * against trees with missing or unreadable nodes. Colours are mostly compared as "#RRGGBBAA" text,
 * so a mismatch prints readably. The table test goes through the shared resolver, while the damage
 * test builds its own resolvers over a changed copy and an empty object, which leaves the shared
 * tree as it was.
 */
#include "app/component_kit/theme/tolm_semantic_theme.h"

#include <gtest/gtest.h>

#include "app/component_kit/theme/style_literals.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

TEST(SemanticTheme, AccessorsReadTheTree) {
  // Alpha is the last pair of digits: hex 80 is 128 of 255, about half opaque.
  EXPECT_EQ(colorText(TolmTheme::colorBg.overlay()), "#30313380");
  EXPECT_EQ(colorText(TolmTheme::colorBg.brand()), "#1677FFFF");
  EXPECT_EQ(colorText(TolmTheme::colorFg.defaultValue()), "#303133FF");
  EXPECT_EQ(colorText(TolmTheme::colorFg.auxiliary()), "#909399FF");
  EXPECT_EQ(colorText(TolmTheme::colorBorder.assist()), "#E5E6EBFF");
  EXPECT_EQ(TolmTheme::borderWidth.light(), 0.5);
  EXPECT_EQ(TolmTheme::radius.full(), 999);
  EXPECT_EQ(TolmTheme::spacing.m(), 16);
  EXPECT_EQ(TolmTheme::fontSize.pageTitle(), 20);
  // Addresses are compared, not contents: every call must give the same resolver, and that
  // resolver must refer to the theme itself, not to a copy.
  EXPECT_EQ(&tolm_semantic_theme::resolver(), &tolm_semantic_theme::resolver());
  EXPECT_EQ(&tolm_semantic_theme::resolver().tree(), &tolmTheme());
}

// Each fallback equals the tree's value, and the tree really gives that value
// (the fallback is not what shows).
TEST(SemanticTheme, EveryTokenResolvesInTheTreeToItsFallback) {
  const ThemeResolver& theme = tolm_semantic_theme::resolver();
  for (const auto& token : semantic_tokens::kColorTokens) {
    const auto resolved = theme.resolveColor(Json(token.path));
    // ASSERT, not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(resolved) << token.path;
    EXPECT_EQ(colorText(*resolved), colorText(QColor::fromRgba(token.fallback))) << token.path;
  }
  for (const auto& token : semantic_tokens::kDimensionTokens) {
    const auto resolved = theme.resolveDimension(Json(token.path));
    ASSERT_TRUE(resolved) << token.path;
    EXPECT_EQ(*resolved, token.fallback) << token.path;
  }
}

TEST(SemanticTheme, DamagedTreeFallsBack) {
  // A copy, so the edits below never reach the tree that the other tests read.
  Json damaged = tolmTheme();
  damaged["color"]["semantic"]["type_fg"].erase("auxiliary");
  // Here the node exists but holds no number, a different failure from the erased node above.
  damaged["spacing"]["semantic"]["alias"]["m"]["value"] = "wide";
  const ThemeResolver theme(damaged);
  EXPECT_EQ(colorText(tolm_semantic_theme::color(theme, semantic_tokens::kFgAuxiliary)), "#909399FF");
  EXPECT_EQ(tolm_semantic_theme::dimension(theme, semantic_tokens::kSpacingM), 16);

  // Kept in a named variable because a resolver refers to the tree it was given, so the tree must
  // outlive it.
  const Json empty = Json::object();
  const ThemeResolver bare(empty);
  for (const auto& token : semantic_tokens::kColorTokens) {
    EXPECT_EQ(tolm_semantic_theme::color(bare, token), QColor::fromRgba(token.fallback)) << token.path;
  }
  EXPECT_EQ(colorText(tolm_semantic_theme::color("color.semantic.type_fg.nothing", QColor(1, 2, 3))),
            "#010203FF");
  EXPECT_EQ(tolm_semantic_theme::dimension("spacing.semantic.alias.nothing", 7), 7);
}

}  // namespace
}  // namespace tolm
