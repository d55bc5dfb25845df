/*
 * Turns a variant's layout and appearance maps into one flat set of colors, lengths and margins
 * for the popup menu. Both maps are first resolved with no state, then each entry is looked up and
 * passed through the theme resolver. The small parsers share styleString(), which unwraps maps and
 * trims text, so "auto", alignment and margins are all recognised from the same plain form.
 */
#include "app/component_kit/components/mpopup_menu/mpopup_menu_style.h"

#include <fmt/format.h>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/edge_insets.h"

namespace tolm {

std::string hex(const QColor& color) {
  // Each channel is padded to two digits: red 0, green 10, blue 255 gives "#000aff".
  return fmt::format("#{:02x}{:02x}{:02x}", color.red(), color.green(), color.blue());
}

std::optional<std::string> MPopupMenuStyle::styleString(const Json& value) {
  if (value.is_object()) {
    // The recursion unwraps nested maps, and "value" wins when both keys are present.
    if (const Json* inner = jsonEntry(value, "value")) return styleString(*inner);
    if (const Json* inner = jsonEntry(value, "baseValue")) return styleString(*inner);
    // A map with neither key is read as a null value.
    return styleString(Json());
  }
  std::string text(strip(textForm(value)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<double> MPopupMenuStyle::optionalDimension(const ThemeResolver& resolver, const Json& value) {
  const std::optional<std::string> text = styleString(value);
  if (!text || *text == "auto") return std::nullopt;
  // A map is replaced by its unwrapped text, while a plain value keeps its JSON type, so a number
  // reaches the resolver as a number.
  const Json plain = value.is_object() ? Json(*text) : value;
  return resolver.resolveDimension(plain);
}

std::optional<QMarginsF> MPopupMenuStyle::edgeInsets(const ThemeResolver& resolver, const Json& value) {
  const std::optional<std::string> text = styleString(value);
  if (!text) return std::nullopt;
  return parseEdgeInsets(*text, resolver);
}

Qt::Alignment MPopupMenuStyle::parseAlignment(const Json& value) {
  const std::optional<std::string> text = styleString(value);
  // An empty optional equals no string, so a missing alignment falls through to left.
  if (text == "center") return Qt::AlignHCenter;
  if (text == "end") return Qt::AlignRight;
  return Qt::AlignLeft;
}

MPopupMenuStyle MPopupMenuStyle::from(const VariantConfig& variant, const Json& theme) {
  const ThemeResolver resolver(theme);
  const StateStyleResolver states(resolver);
  const Json layout = states.resolve(variant.layout(), std::nullopt);
  const Json appearance = states.resolve(variant.appearance(), std::nullopt);
  // Colors are looked up only in appearance and lengths only in layout; an entry placed in the
  // other map is not found here.
  const auto color = [&](std::string_view key, QColor fallback) {
    return resolver.resolveColor(jsonEntryOrNull(appearance, key)).value_or(fallback);
  };
  const auto length = [&](std::string_view key, double fallback) {
    return resolver.resolveDimension(jsonEntryOrNull(layout, key)).value_or(fallback);
  };

  // Starts from the member defaults, and each field passes its own current value as the fallback,
  // so an entry that does not resolve keeps its default.
  MPopupMenuStyle style;
  style.iconColor = color("iconColor", style.iconColor);
  style.iconGap = length("iconGap", style.iconGap);
  style.textLineHeight = length("textLineHeight", style.textLineHeight);
  style.menuBackgroundColor = color("menuBackgroundColor", style.menuBackgroundColor);
  style.menuBorderColor = color("menuBorderColor", style.menuBorderColor);
  style.menuBorderWidth = length("menuBorderWidth", style.menuBorderWidth);
  style.menuBorderRadius = length("menuBorderRadius", style.menuBorderRadius);
  style.menuWidth = optionalDimension(resolver, jsonEntryOrNull(layout, "menuWidth"));
  if (style.menuWidth && *style.menuWidth < 0) style.menuWidth.reset();  // natural width, not a hidden menu
  style.menuMaxHeight = length("menuMaxHeight", style.menuMaxHeight);
  style.menuPadding = edgeInsets(resolver, jsonEntryOrNull(layout, "menuPadding")).value_or(style.menuPadding);
  style.menuScrollPadding =
      edgeInsets(resolver, jsonEntryOrNull(layout, "menuScrollPadding")).value_or(style.menuScrollPadding);
  style.menuElevation = length("menuElevation", style.menuElevation);
  style.menuShadowColor = color("menuShadowColor", style.menuShadowColor);
  style.menuShadowSpreadRadius = length("menuShadowSpreadRadius", style.menuShadowSpreadRadius);
  const Json itemHeight = jsonEntryOrNull(layout, "itemHeight");
  // "auto" must be detected before the height is resolved: it sets the flag and leaves itemHeight
  // empty, whereas a height that merely fails to resolve becomes 40 with the flag off.
  style.itemHeightAuto = styleString(itemHeight) == "auto";
  style.itemHeight = style.itemHeightAuto ? std::nullopt
                                          : std::optional<double>(resolver.resolveDimension(itemHeight).value_or(40));
  style.itemPadding = edgeInsets(resolver, jsonEntryOrNull(layout, "itemPadding")).value_or(style.itemPadding);
  style.itemTextAlign = parseAlignment(jsonEntryOrNull(layout, "itemTextAlign"));
  style.itemTextColor = color("itemTextColor", style.itemTextColor);
  style.selectedItemTextColor = color("selectedItemTextColor", style.selectedItemTextColor);
  style.selectedItemBackgroundColor = color("selectedItemBackgroundColor", style.selectedItemBackgroundColor);
  style.fontSize = length("fontSize", style.fontSize);
  style.dangerItemTextColor = color("dangerItemTextColor", style.dangerItemTextColor);
  style.dangerIconColor = color("dangerIconColor", style.dangerIconColor);
  return style;
}

}  // namespace tolm
