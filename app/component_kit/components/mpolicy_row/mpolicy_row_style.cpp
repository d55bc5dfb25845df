/*
 * Turns a variant and a theme into the plain numbers and colours of a policy row. Each key is
 * looked up through the resolver and has a fallback for when the lookup finds nothing.
 */
#include "app/component_kit/components/mpolicy_row/mpolicy_row_style.h"

#include <algorithm>

#include "app/component_kit/theme/style_read.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

MPolicyRowStyle MPolicyRowStyle::resolve(const VariantConfig& variant, const Json& theme) {
  const ThemeResolver resolver(theme);
  const auto layout = [&](std::string_view key) { return styleDimension(resolver, variant.layout(), key); };
  const auto color = [&](std::string_view key, QColor fallback) {
    return styleColor(resolver, variant.appearance(), key).value_or(fallback);
  };
  MPolicyRowStyle style;
  const double gap = layout("gap").value_or(4);
  // Applies to the fallback too: a missing gap reads as 4 and ends up as 3, while 6 stays 6.
  style.gap = gap <= 4 ? 3 : gap;
  const double icon = layout("iconSize").value_or(16);
  style.iconSize = icon <= 16 ? 15 : icon;
  const std::optional<double> checkbox = layout("checkboxSize");
  // Uses the icon size after its adjustment: without "checkboxSize" an icon of 24 gives a slot of
  // 24, one of 15 gives 18.
  style.slot = checkbox ? *checkbox : std::max(style.iconSize, 18.0);
  style.boxEdge = checkbox.value_or(18);
  style.borderWidth = layout("checkboxBorderWidth").value_or(1.4);
  style.fontSize = layout("fontSize").value_or(14);
  style.checkboxOffsetY = layout("checkboxOffsetY").value_or(0);
  style.textColor = color("textColor", style.textColor);
  style.iconColor = color("iconColor", style.iconColor);
  style.linkColor = color("linkColor", style.linkColor);
  style.checkboxFillColor = color("checkboxFillColor", style.checkboxFillColor);
  return style;
}

}  // namespace tolm
