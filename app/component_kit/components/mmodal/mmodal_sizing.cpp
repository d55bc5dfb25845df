/*
 * Works out how large a modal card may be, from the variant's layout values, the space offered and
 * the caller's own width and height. cardSize drives it: effectiveRange first lowers the layout's
 * limits to the space, then resolveTargetSize finds a wanted size per axis, which is clamped into
 * that range. The functions keep no state, so they can be called again whenever the space or
 * window changes.
 */
#include "app/component_kit/components/mmodal/mmodal_sizing.h"

#include <algorithm>
#include <cmath>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/edge_insets.h"

namespace tolm::mmodal {
namespace {

// A missing key and a value the resolver can't turn into a dimension both end in the fallback.
double dimensionOr(const Json& layout, const ThemeResolver& resolver, const char* key, double fallback) {
  const Json* value = jsonValueEntry(layout, key);
  return value ? resolver.resolveDimension(*value).value_or(fallback) : fallback;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<double> resolveTargetSize(std::optional<double> available, std::optional<double> property,
                                        const ThemeResolver& resolver, const Json* layoutValue,
                                        std::optional<double> viewport, double maximum) {
  if (property) {
    if (std::isnan(*property)) return std::nullopt;
    // Infinity means "fill the space"; cardSize still clamps the result to the range.
    if (std::isinf(*property)) return available.value_or(maximum);
    if (*property < 0) return 0.0;
    return *property;
  }
  if (!layoutValue || layoutValue->is_null()) {
    return std::nullopt;
  }
  const std::string text(strip(textForm(*layoutValue)));
  if (text.empty() || text == "auto") {
    return std::nullopt;
  }
  // With a 1200 wide viewport, "50vw" gives 600. A prefix that isn't a number falls through to the
  // resolver, but a good number with an unknown viewport gives no target.
  if (endsWith(text, "vw")) {
    if (auto number = parseReal(std::string_view(text).substr(0, text.size() - 2))) {
      return viewport ? std::optional<double>(*viewport * *number / 100) : std::nullopt;
    }
  }
  if (endsWith(text, "%")) {
    if (auto number = parseReal(std::string_view(text).substr(0, text.size() - 1))) {
      return available ? std::optional<double>(*available * *number / 100) : std::nullopt;
    }
  }
  return resolver.resolveDimension(*layoutValue);
}

std::optional<QMarginsF> resolveInsets(const Json* value, const ThemeResolver& resolver) {
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  return parseEdgeInsets(strip(textForm(*value)), resolver);
}

// Rounds up to the next step after the cut: 450 gives 500, 400.9 gives 400, and anything from 701
// gives 800. A missing or non-finite value counts as 400.
int fontWeight(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    return 400;
  }
  const double cut = std::trunc(*value);
  if (cut <= 400) return 400;
  if (cut <= 500) return 500;
  if (cut <= 600) return 600;
  if (cut <= 700) return 700;
  return 800;
}

// Each minimum is lowered to its maximum, so the clamps in cardSize never get crossed bounds. With
// the default 320 to 420 and 300 available, both width limits become 300.
SizeRange effectiveRange(const Json& layout, const ThemeResolver& resolver, const SizeInputs& inputs) {
  SizeRange range;
  const double minWidth = dimensionOr(layout, resolver, "minWidth", 320);
  const double maxWidth = dimensionOr(layout, resolver, "maxWidth", 420);
  const double minHeight = dimensionOr(layout, resolver, "minHeight", 150);
  const double maxHeight = dimensionOr(layout, resolver, "maxHeight", 500);
  range.maxWidth = std::max(0.0, inputs.availableWidth ? std::min(maxWidth, *inputs.availableWidth) : maxWidth);
  range.minWidth = std::min(minWidth, range.maxWidth);
  range.maxHeight = std::max(0.0, inputs.availableHeight ? std::min(maxHeight, *inputs.availableHeight) : maxHeight);
  range.minHeight = std::min(minHeight, range.maxHeight);
  return range;
}

CardSize cardSize(const Json& layout, const ThemeResolver& resolver, const SizeInputs& inputs) {
  CardSize size;
  size.range = effectiveRange(layout, resolver, inputs);
  const auto targetWidth = resolveTargetSize(inputs.availableWidth, inputs.width, resolver,
                                             jsonValueEntry(layout, "width"), inputs.viewportWidth,
                                             size.range.maxWidth);
  const auto targetHeight = resolveTargetSize(inputs.availableHeight, inputs.height, resolver,
                                              jsonValueEntry(layout, "height"), inputs.viewportHeight,
                                              size.range.maxHeight);
  // Without a target the card takes the widest allowed width, while the height stays unset so that
  // the content can decide it.
  size.width = std::clamp(targetWidth.value_or(size.range.maxWidth), size.range.minWidth, size.range.maxWidth);
  if (targetHeight) {
    size.height = std::clamp(*targetHeight, size.range.minHeight, size.range.maxHeight);
  }
  return size;
}

}  // namespace tolm::mmodal
