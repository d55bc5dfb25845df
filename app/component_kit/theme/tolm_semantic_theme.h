/*
 * Gives screens typed reads of the design tokens. An accessor passes its constant, a path with a
 * fallback, to detail, which asks the shared resolver and returns the fallback when no value comes
 * back. The constants are built at compile time and the accessor structs hold no data, so the
 * shared resolver and its tree are the only state, and no set-up call is needed. Code with another
 * tree uses the overloads that take a resolver and a token. A new token needs a constant, an entry
 * in the matching array and an accessor, since nothing here ties the three together.
 */
#pragma once

#include <QColor>
#include <QRgb>
#include <array>
#include <string_view>

#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

// A semantic colour token with the value used when the tree does not give one.
struct SemanticColorToken {
  // A view, not a copy: the characters must outlive the token, as string literals do. The path
  // needs a ".", because the resolver takes a text without one as a literal.
  std::string_view path;
  // The alpha byte must be written out: 0x1677FF alone would mean alpha 0, a fully transparent
  // fallback.
  QRgb fallback;  // 0xAARRGGBB
};

// A semantic length token (logical pixels) with its fallback.
struct SemanticDimensionToken {
  std::string_view path;
  // Returned as it stands, without the kMaxStyleLength check that a resolved value goes through.
  double fallback;
};

namespace tolm_semantic_theme {

// The shared resolver over tolmTheme(), made on first use.
const ThemeResolver& resolver();

// The colour at `path` in the shared resolver, else `fallback`.
QColor color(std::string_view path, const QColor& fallback);
// The length at `path` in the shared resolver, else `fallback`.
double dimension(std::string_view path, double fallback);

// The same lookups against another resolver.
QColor color(const ThemeResolver& resolver, const SemanticColorToken& token);
// A tree value that is not finite or lies beyond kMaxStyleLength counts as missing, so the result
// is then the token's fallback.
double dimension(const ThemeResolver& resolver, const SemanticDimensionToken& token);

}  // namespace tolm_semantic_theme

// Every token that has a typed accessor, with its fallback; each fallback equals the
// tree's own value, so it shows only when the tree is changed or damaged.
namespace semantic_tokens {

// Each path must match the tree's keys letter for letter, whatever the constant is called. A
// misspelt path raises no error: the fallback appears, and with an undamaged tree it looks just
// like the right value.
inline constexpr SemanticColorToken kBgBrand{"color.semantic.type_bg.brand", 0xFF1677FF};
inline constexpr SemanticColorToken kBgSecondaryBrand{"color.semantic.type_bg.secondary-brand", 0xFFF1F6FB};
inline constexpr SemanticColorToken kBgDefault{"color.semantic.type_bg.bg-default", 0xFFFFFFFF};
inline constexpr SemanticColorToken kBgSecondary{"color.semantic.type_bg.secondary", 0xFFF5F7FA};
// The one colour fallback in this list that is not opaque: alpha 0x80 is 128 of 255, about half.
// It has the same red, green and blue as kBgToast, so code that drops the alpha would make the two
// look alike.
inline constexpr SemanticColorToken kBgOverlay{"color.semantic.type_bg.overlay", 0x80303133};
inline constexpr SemanticColorToken kBgSuccess{"color.semantic.type_bg.success", 0xFF52C41A};
inline constexpr SemanticColorToken kBgWarning{"color.semantic.type_bg.warning", 0xFFFAAD14};
inline constexpr SemanticColorToken kBgDanger{"color.semantic.type_bg.danger", 0xFFF5222D};
inline constexpr SemanticColorToken kBgErrorToast{"color.semantic.type_bg.bg-error-toast", 0xFFEC5454};
inline constexpr SemanticColorToken kBgToast{"color.semantic.type_bg.bg-toast", 0xFF303133};
inline constexpr SemanticColorToken kBgFillSubtle{"color.semantic.type_bg.bg-fill-subtle", 0xFFE5E6EB};

// Brand, success, warning and danger have the same fallbacks here as in the background group but
// read their own paths, so a tree may give the two groups different colours.
inline constexpr SemanticColorToken kFgDefault{"color.semantic.type_fg.default", 0xFF303133};
inline constexpr SemanticColorToken kFgAuxiliary{"color.semantic.type_fg.auxiliary", 0xFF909399};
inline constexpr SemanticColorToken kFgDisabled{"color.semantic.type_fg.disabled", 0xFFC0C4CC};
inline constexpr SemanticColorToken kFgInverse{"color.semantic.type_fg.inverse", 0xFFFFFFFF};
inline constexpr SemanticColorToken kFgBrand{"color.semantic.type_fg.brand", 0xFF1677FF};
inline constexpr SemanticColorToken kFgSuccess{"color.semantic.type_fg.success", 0xFF52C41A};
inline constexpr SemanticColorToken kFgWarning{"color.semantic.type_fg.warning", 0xFFFAAD14};
inline constexpr SemanticColorToken kFgDanger{"color.semantic.type_fg.danger", 0xFFF5222D};

// Equal fallbacks do not make tokens aliases: kBorderDefault matches kFgDisabled and kBorderAssist
// matches kBgFillSubtle, yet each is resolved by itself.
inline constexpr SemanticColorToken kBorderDefault{"color.semantic.type_border_color.default", 0xFFC0C4CC};
inline constexpr SemanticColorToken kBorderAssist{"color.semantic.type_border_color.assist", 0xFFE5E6EB};
inline constexpr SemanticColorToken kBorderBrand{"color.semantic.type_border_color.brand", 0xFF1677FF};

// The tree may hold a length as a number or as a text such as "12px"; the resolver turns either
// into a double.
inline constexpr SemanticDimensionToken kFontCaption{"font_size.semantic.type.caption", 12};
inline constexpr SemanticDimensionToken kFontBodyText{"font_size.semantic.type.bodyText", 14};
inline constexpr SemanticDimensionToken kFontSectionTitle{"font_size.semantic.type.sectionTitle", 16};
inline constexpr SemanticDimensionToken kFontPageTitle{"font_size.semantic.type.pageTitle", 20};
inline constexpr SemanticDimensionToken kFontSpecialTitle{"font_size.semantic.type.specialTitle", 24};

inline constexpr SemanticDimensionToken kSpacingXs{"spacing.semantic.alias.xs", 4};
inline constexpr SemanticDimensionToken kSpacingS{"spacing.semantic.alias.s", 8};
inline constexpr SemanticDimensionToken kSpacingM{"spacing.semantic.alias.m", 16};
inline constexpr SemanticDimensionToken kSpacingL{"spacing.semantic.alias.l", 24};
inline constexpr SemanticDimensionToken kSpacingXl{"spacing.semantic.alias.xl", 32};

inline constexpr SemanticDimensionToken kRadiusSmall{"radius.semantic.alias.small", 4};
inline constexpr SemanticDimensionToken kRadiusMedium{"radius.semantic.alias.medium", 8};
// 999 lies well under kMaxStyleLength, so a tree value of this size resolves instead of being
// taken as missing.
inline constexpr SemanticDimensionToken kRadiusFull{"radius.semantic.alias.full", 999};

// Half a logical pixel, so the length has to stay a double: a cast to int would make it 0.
inline constexpr SemanticDimensionToken kBorderWidthLight{"border_width.semantic.alias.light", 0.5};
inline constexpr SemanticDimensionToken kBorderWidthRegular{"border_width.semantic.alias.regular", 1};

// The element type and the size are deduced from the list, so a constant added above does not
// appear here until it is listed. The 22 entries are 11 background, 8 foreground and 3 border
// tokens. They are copies, but their paths view the same literals.
inline constexpr std::array kColorTokens{
    kBgBrand,       kBgSecondaryBrand, kBgDefault,   kBgSecondary,  kBgOverlay,    kBgSuccess,
    kBgWarning,     kBgDanger,         kBgErrorToast, kBgToast,     kBgFillSubtle, kFgDefault,
    kFgAuxiliary,   kFgDisabled,       kFgInverse,   kFgBrand,      kFgSuccess,    kFgWarning,
    kFgDanger,      kBorderDefault,    kBorderAssist, kBorderBrand,
};
// The 15 entries are 5 font sizes, 5 spacings, 3 radii and 2 border widths. They need an array of
// their own because a std::array holds a single type.
inline constexpr std::array kDimensionTokens{
    kFontCaption, kFontBodyText, kFontSectionTitle, kFontPageTitle, kFontSpecialTitle,
    kSpacingXs,   kSpacingS,     kSpacingM,         kSpacingL,      kSpacingXl,
    kRadiusSmall, kRadiusMedium, kRadiusFull,       kBorderWidthLight, kBorderWidthRegular,
};

}  // namespace semantic_tokens

namespace detail {
// Whichever of these two is called first builds the shared resolver and the tree beneath it,
// unless other code has done so already.
QColor semanticColor(const SemanticColorToken& token);
double semanticDimension(const SemanticDimensionToken& token);
}  // namespace detail

// Typed accessors for screens: TolmTheme::colorFg.auxiliary(), TolmTheme::spacing.m().
// Each read resolves its token against tolmTheme() and falls back to the built-in value.
struct TolmColorBg {
  // brand() returns the tree's colour at "color.semantic.type_bg.brand", or 0xFF1677FF if there is
  // none. The accessors keep no result, so code that needs a colour many times in a row can read
  // it once and hold on to it.
  QColor brand() const { return detail::semanticColor(semantic_tokens::kBgBrand); }
  QColor secondaryBrand() const { return detail::semanticColor(semantic_tokens::kBgSecondaryBrand); }
  QColor bgDefault() const { return detail::semanticColor(semantic_tokens::kBgDefault); }
  QColor secondary() const { return detail::semanticColor(semantic_tokens::kBgSecondary); }
  QColor overlay() const { return detail::semanticColor(semantic_tokens::kBgOverlay); }
  QColor success() const { return detail::semanticColor(semantic_tokens::kBgSuccess); }
  QColor warning() const { return detail::semanticColor(semantic_tokens::kBgWarning); }
  QColor danger() const { return detail::semanticColor(semantic_tokens::kBgDanger); }
  QColor bgErrorToast() const { return detail::semanticColor(semantic_tokens::kBgErrorToast); }
  QColor bgToast() const { return detail::semanticColor(semantic_tokens::kBgToast); }
  QColor bgFillSubtle() const { return detail::semanticColor(semantic_tokens::kBgFillSubtle); }
};

struct TolmColorFg {
  // Named defaultValue because "default" is a C++ keyword and cannot name a method.
  QColor defaultValue() const { return detail::semanticColor(semantic_tokens::kFgDefault); }
  QColor auxiliary() const { return detail::semanticColor(semantic_tokens::kFgAuxiliary); }
  QColor disabled() const { return detail::semanticColor(semantic_tokens::kFgDisabled); }
  QColor inverse() const { return detail::semanticColor(semantic_tokens::kFgInverse); }
  QColor brand() const { return detail::semanticColor(semantic_tokens::kFgBrand); }
  QColor success() const { return detail::semanticColor(semantic_tokens::kFgSuccess); }
  QColor warning() const { return detail::semanticColor(semantic_tokens::kFgWarning); }
  QColor danger() const { return detail::semanticColor(semantic_tokens::kFgDanger); }
};

struct TolmColorBorder {
  QColor defaultValue() const { return detail::semanticColor(semantic_tokens::kBorderDefault); }
  QColor assist() const { return detail::semanticColor(semantic_tokens::kBorderAssist); }
  QColor brand() const { return detail::semanticColor(semantic_tokens::kBorderBrand); }
};

struct TolmFontSize {
  double caption() const { return detail::semanticDimension(semantic_tokens::kFontCaption); }
  double bodyText() const { return detail::semanticDimension(semantic_tokens::kFontBodyText); }
  double sectionTitle() const { return detail::semanticDimension(semantic_tokens::kFontSectionTitle); }
  double pageTitle() const { return detail::semanticDimension(semantic_tokens::kFontPageTitle); }
  double specialTitle() const { return detail::semanticDimension(semantic_tokens::kFontSpecialTitle); }
};

// The fallbacks double from xs to m (4, 8, 16) and then rise by 8 (24, 32), so one step cannot be
// worked out from another by a fixed factor.
struct TolmSpacing {
  double xs() const { return detail::semanticDimension(semantic_tokens::kSpacingXs); }
  double s() const { return detail::semanticDimension(semantic_tokens::kSpacingS); }
  double m() const { return detail::semanticDimension(semantic_tokens::kSpacingM); }
  double l() const { return detail::semanticDimension(semantic_tokens::kSpacingL); }
  double xl() const { return detail::semanticDimension(semantic_tokens::kSpacingXl); }
};

struct TolmRadius {
  double small() const { return detail::semanticDimension(semantic_tokens::kRadiusSmall); }
  double medium() const { return detail::semanticDimension(semantic_tokens::kRadiusMedium); }
  // Not fitted to the thing being drawn: the fallback is 999 for a small button and a large card
  // alike, and no limit to half the height is applied here.
  double full() const { return detail::semanticDimension(semantic_tokens::kRadiusFull); }
};

struct TolmBorderWidth {
  double light() const { return detail::semanticDimension(semantic_tokens::kBorderWidthLight); }
  double regular() const { return detail::semanticDimension(semantic_tokens::kBorderWidthRegular); }
};

// Serves as a name for the groups: the members are empty constexpr objects, so
// TolmTheme::spacing.m() needs no TolmTheme instance and does not depend on start-up order. The
// accessors themselves run at run time and cannot be used in constant expressions.
struct TolmTheme {
  static constexpr TolmColorFg colorFg{};
  static constexpr TolmColorBg colorBg{};
  static constexpr TolmColorBorder colorBorder{};
  static constexpr TolmFontSize fontSize{};
  static constexpr TolmSpacing spacing{};
  static constexpr TolmRadius radius{};
  static constexpr TolmBorderWidth borderWidth{};
};

}  // namespace tolm
