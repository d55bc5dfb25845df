/*
 * Finds the breakpoints that a width activates and lays their overrides over a variant. The active
 * ids are worked out once and then drive the merge of each section: overlays are looked up by id
 * and written into a copy, so the variant passed in stays as it was. Items are matched by list
 * position.
 */
#include "app/component_kit/variants/responsive_variant.h"

#include <cmath>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"

namespace tolm {
namespace {

// Writes the non-empty pairs of each active id's overlay over `target`.
void applyOverlays(Json& target, const Json& overrides, const std::vector<std::string>& ids) {
  const Json& byId = jsonMapView(overrides);
  for (const std::string& id : ids) {
    const Json* overlay = jsonEntry(byId, id);
    if (overlay == nullptr) {
      continue;
    }
    for (const auto& [key, value] : jsonMapView(*overlay).items()) {
      // The whole value at the key is replaced; a nested map is not merged with the one below it.
      // If two active ids set the key to 8 and then 12, 12 remains.
      if (!value.is_null() && !textForm(value).empty()) {
        target[key] = value;
      }
    }
  }
}

Json mergeLayer(const Json& base, const Json* overrides, const std::vector<std::string>& ids) {
  Json merged = base;
  if (overrides != nullptr) {
    applyOverlays(merged, *overrides, ids);
  }
  return merged;
}

Json mergeItems(const Json& base, const Json* overrides, const std::vector<std::string>& ids) {
  if (overrides == nullptr || !overrides->is_array()) {
    return base;
  }
  Json items = base;
  for (std::size_t i = 0; i < overrides->size(); ++i) {
    const Json& element = jsonMapView((*overrides)[i]);
    if (element.empty()) {
      // Skipped before the padding below, so an empty override at the end of the list adds no
      // items.
      continue;
    }
    // With 2 items and an override at index 3, two empty maps are appended so that items[3]
    // exists.
    while (items.size() <= i) {
      items.push_back(Json::object());
    }
    applyOverlays(items[i], element, ids);
  }
  return items;
}

std::optional<double> minWidthOf(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number()) {
    return value->get<double>();
  }
  return parseReal(textForm(*value));
}

}  // namespace

std::vector<std::string> activeBreakpointIds(const VariantConfig& config, double width) {
  std::vector<std::string> ids;
  for (const Json& breakpoint : config.breakpoints()) {
    const Json* idEntry = jsonEntry(breakpoint, "id");
    const std::string id = idEntry != nullptr ? textForm(*idEntry) : std::string();
    const auto minWidth = minWidthOf(jsonEntry(breakpoint, "minWidth"));
    // The test includes the minimum itself, and several breakpoints can be active together: at
    // width 800, minimums of 600 and 800 both count and 1024 does not.
    if (!id.empty() && minWidth && width >= *minWidth) {
      ids.push_back(id);
    }
  }
  return ids;
}

VariantConfig resolveResponsiveVariantConfig(const VariantConfig& config,
                                             std::optional<double> viewportWidth,
                                             double containerWidth,
                                             ResponsiveBreakpointBasis basis) {
  double width = containerWidth;
  if (basis == ResponsiveBreakpointBasis::viewport && viewportWidth) {
    width = *viewportWidth;
  }
  // NaN would fail each comparison, but positive infinity would activate every breakpoint with an
  // id and a minimum, so neither gets that far.
  if (!std::isfinite(width) || config.breakpoints().empty() ||
      config.responsiveOverrides().empty()) {
    return config;
  }
  const std::vector<std::string> ids = activeBreakpointIds(config, width);
  if (ids.empty()) {
    return config;
  }
  const Json& overrides = config.responsiveOverrides();
  // The result keeps the breakpoints and overrides, but applied values stay in it too, so a new
  // width must be resolved from the unmerged variant and not from this result.
  return config.copyWith({
      .layout = mergeLayer(config.layout(), jsonEntry(overrides, "layout"), ids),
      .appearance = mergeLayer(config.appearance(), jsonEntry(overrides, "appearance"), ids),
      .itemDefaults = mergeLayer(config.itemDefaults(), jsonEntry(overrides, "ItemDefaults"), ids),
      .item = mergeItems(config.item(), jsonEntry(overrides, "Item"), ids),
  });
}

}  // namespace tolm
