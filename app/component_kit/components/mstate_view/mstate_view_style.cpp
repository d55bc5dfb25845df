/*
 * Turns loosely typed variant JSON into the plain numbers, colours and text styles a state view
 * draws with. resolve first reduces the variant's layout and appearance to their base look, then
 * reads each key through the theme resolver, with a fallback for keys that give no value. The
 * width stays raw JSON in the style and becomes a rule only in StateViewWidthRule::parse. Unknown
 * words fall back to a default instead of failing.
 */
#include "app/component_kit/components/mstate_view/mstate_view_style.h"

#include <algorithm>
#include <cmath>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/component_definition.h"

namespace tolm {

// The match is case-sensitive, so "Loading" gives "empty".
std::string parseMStateViewStatus(const Json& value) {
  const std::string text(strip(textForm(value)));
  if (text == "empty" || text == "loading" || text == "error") return text;
  return "empty";
}

// A resolved dimension wins, then an integer read from the text, then the weight words. The words
// are compared untrimmed and case-sensitively, so "Bold" gives 400.
int MStateViewStyle::fontWeight(const ThemeResolver& resolver, const Json& value) {
  std::optional<double> number = resolver.resolveDimension(value);
  const std::string text = textForm(value);
  std::optional<long long> n;
  if (number) {
    n = static_cast<long long>(std::trunc(*number));
  } else {
    n = parseInteger(text);
  }
  if (n) {
    // Rounds to the nearest hundred and clamps to 1..9: 650 gives 6.5, then 7, so 700; 0 gives 100
    // and 1000 gives 900.
    const long long k = std::llround(static_cast<double>(*n) / 100.0);
    return static_cast<int>(100 * std::clamp<long long>(k, 1, 9));
  }
  if (text == "weight.semantic.type.medium" || text == "medium") return 500;
  if (text == "weight.semantic.type.semiBold" || text == "semiBold" || text == "semibold") return 600;
  if (text == "weight.semantic.type.bold" || text == "bold") return 700;
  return 400;
}

// The words for "no value" are caught before the resolver sees them, so the caller can supply its
// own default.
std::optional<double> MStateViewStyle::dimensionOrNull(const ThemeResolver& resolver, const Json& value) {
  const std::string text(strip(textForm(value)));
  if (text.empty() || text == "auto") return std::nullopt;
  return resolver.resolveDimension(value);
}

Qt::Alignment MStateViewStyle::alignment(const Json& value) {
  const std::string text(strip(textForm(value)));
  if (text == "start" || text == "left") return Qt::AlignLeft;
  if (text == "end" || text == "right") return Qt::AlignRight;
  return Qt::AlignHCenter;
}

StateViewWidthRule StateViewWidthRule::parse(const Json& value) {
  std::string text(strip(textForm(value)));
  if (text.empty() || text == "auto") return {};
  if (text == "100%") return {Kind::full, 0};
  // "240px" becomes "240" and then a fixed width of 240. "100%" has already been handled above.
  if (text.size() >= 2 && text.ends_with("px")) text.resize(text.size() - 2);
  // A negative width would hide the view: it keeps its natural width instead.
  if (auto width = parseReal(text); width && *width >= 0 && *width <= kMaxStyleLength) return {Kind::fixed, *width};
  return {};
}

MStateViewStyle MStateViewStyle::resolve(const VariantConfig& variant, const Json& theme) {
  const ThemeResolver resolver(theme);
  const StateStyleResolver states(resolver);
  // No state key is passed, as a state view has no hovered, pressed or disabled look.
  const Json layout = states.resolve(variant.layout(), std::nullopt);
  const Json appearance = states.resolve(variant.appearance(), std::nullopt);
  const auto length = [&](std::string_view key, double fallback) {
    return resolver.resolveDimension(jsonEntryOrNull(layout, key)).value_or(fallback);
  };
  // The colour is looked up in appearance and everything else in layout, so a key placed in the
  // other section has no effect here.
  const auto textStyle = [&](std::string_view color, std::string_view size, double sizeFallback,
                             std::string_view weight, std::string_view lineHeight, std::string_view align) {
    TextStyle style;
    style.color = resolver.resolveColor(jsonEntryOrNull(appearance, color)).value_or(QColor(0x30, 0x31, 0x33));
    style.fontSize = length(size, sizeFallback);
    style.fontWeight = fontWeight(resolver, jsonEntryOrNull(layout, weight));
    const std::optional<double> factor = resolver.resolveDimension(jsonEntryOrNull(layout, lineHeight));
    // A zero or negative factor is dropped, leaving the line height TextStyle starts with.
    if (factor && *factor > 0) style.lineHeight = factor;
    style.alignment = alignment(jsonEntryOrNull(layout, align));
    return style;
  };

  MStateViewStyle style;
  style.width = jsonEntryOrNull(layout, "width");
  style.minHeight = dimensionOrNull(resolver, jsonEntryOrNull(layout, "minHeight")).value_or(0);
  style.imageSize = length("imageSize", 150);
  style.loadingSize = length("loadingSize", 30);
  style.gap = length("gap", 0);
  style.textGap = length("textGap", 0);
  style.actionGap = length("actionGap", 0);
  style.loadingGap = length("loadingGap", 8);
  style.description = textStyle("descriptionColor", "descriptionFontSize", 14, "descriptionFontWeight",
                                "descriptionLineHeight", "descriptionTextAlign");
  style.secondaryDescription =
      textStyle("secondaryDescriptionColor", "secondaryDescriptionFontSize", 12, "secondaryDescriptionFontWeight",
                "secondaryDescriptionLineHeight", "secondaryDescriptionTextAlign");
  // The action line has its own colour, size and weight but shares the description's line height
  // and alignment, so changing those two keys changes both.
  style.errorAction = textStyle("errorActionColor", "errorActionFontSize", 14, "errorActionFontWeight",
                                "descriptionLineHeight", "descriptionTextAlign");
  return style;
}

}  // namespace tolm
