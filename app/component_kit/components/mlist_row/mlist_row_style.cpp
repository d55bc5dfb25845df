/*
 * Turns a variant's raw layout and appearance values into the concrete colours, sizes and margins
 * of a list row. resolve first flattens the appearance for the requested state with applyState,
 * then looks up each entry through the theme resolver and falls back to a fixed default where
 * nothing resolves. Layout entries are read directly, so an interaction state cannot alter them.
 * Nothing is cached: each call works from its arguments alone.
 */
#include "app/component_kit/components/mlist_row/mlist_row_style.h"

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"

namespace tolm {
namespace {

// Maps a layer key to the name used inside inline state maps, "$active" to "active". An unknown
// key gives none and so selects base values.
std::optional<std::string_view> stateName(std::optional<std::string_view> stateKey) {
  if (stateKey == "$hover") return "hover";
  if (stateKey == "$active") return "active";
  if (stateKey == "$disabled") return "disabled";
  return std::nullopt;
}

// Reduces one entry to its value for the state. With {"baseValue": "a", "states": {"active":
// {"value": "b"}}}, "active" gives "b", while no state, or one without a layer, gives "a". Entries
// without "states" pass through unchanged.
Json flattenInline(const Json& value, std::optional<std::string_view> state) {
  const Json* states = jsonEntry(value, "states");
  if (!value.is_object() || states == nullptr) {
    return value;
  }
  Json base = jsonEntry(value, "baseValue") ? jsonEntryOrNull(value, "baseValue") : jsonEntryOrNull(value, "value");
  if (!state) {
    return base;
  }
  const Json* layer = jsonEntry(*states, *state);
  if (layer == nullptr) {
    return base;
  }
  const Json* rule = jsonEntry(*layer, "rule");
  // A rule comes before a plain layer value, but only with a base to work on; the pair is returned
  // unevaluated for the resolver.
  if (rule != nullptr && !textForm(*rule).empty() && !base.is_null()) {
    return Json{{"baseValue", base}, {"rule", *rule}};
  }
  const Json* layerValue = jsonEntry(*layer, "value");
  if (layerValue != nullptr && !textForm(*layerValue).empty()) {
    return *layerValue;
  }
  return base;
}

}  // namespace

Json MListRowStyle::applyState(const Json& appearance, std::optional<std::string_view> stateKey) {
  const std::optional<std::string_view> state = stateName(stateKey);
  Json result = Json::object();
  for (const auto& [key, value] : jsonMapView(appearance).items()) {
    result[key] = flattenInline(value, state);
  }
  // This layer is applied after the inline maps, so it wins over them. With "labelColor" "a" and a
  // "$active" layer holding "b", the result is "b"; an empty or null entry in the layer leaves
  // "a".
  if (stateKey) {
    if (const Json* layer = jsonEntry(appearance, *stateKey); layer != nullptr && layer->is_object()) {
      for (const auto& [key, value] : layer->items()) {
        if (!value.is_null() && !textForm(value).empty()) {
          writeEntry(result, key, value);
        }
      }
    }
  }
  return result;
}

QMarginsF MListRowStyle::parseMargin(const ThemeResolver& resolver, const Json& value) {
  if (value.is_null()) {
    return {};
  }
  const std::string text(strip(textForm(value)));
  std::vector<double> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) {
      // A part that does not resolve counts as 0 but keeps its position, so the parts after it do
      // not shift sides.
      parts.push_back(resolver.resolveDimension(Json(text.substr(at, end - at))).value_or(0));
    }
    at = end;
  }
  // QMarginsF takes left, top, right, bottom, while the parts start at the top and run clockwise.
  // Parts 8 and 16 give left 16, top 8, right 16, bottom 8; parts 1, 2, 3, 4 give 4, 1, 2, 3.
  switch (parts.size()) {
    case 1: return {parts[0], parts[0], parts[0], parts[0]};
    case 2: return {parts[1], parts[0], parts[1], parts[0]};
    case 3: return {parts[1], parts[0], parts[1], parts[2]};
    case 4: return {parts[3], parts[0], parts[1], parts[2]};
    default: return {};
  }
}

int MListRowStyle::parseFontWeight(const ThemeResolver& resolver, const Json& value) {
  std::optional<double> number = resolver.resolveDimension(value);
  const std::string text = textForm(value);
  if (!number) {
    if (auto integer = parseInteger(text)) number = static_cast<double>(*integer);
  }
  // A number is raised to the next step and held within the ends: 450 gives 500, 250 gives 300 and
  // 900 gives 800.
  if (number) {
    const double n = *number;
    if (n <= 300) return 300;
    if (n <= 400) return 400;
    if (n <= 500) return 500;
    if (n <= 600) return 600;
    if (n <= 700) return 700;
    return 800;
  }
  // Words are reached only when no number was found, and must match exactly; anything else is 400.
  if (text == "weight.semantic.type.medium" || text == "medium") return 500;
  if (text == "weight.semantic.type.semibold" || text == "semibold") return 600;
  if (text == "weight.semantic.type.bold" || text == "bold") return 700;
  return 400;
}

MListRowStyle MListRowStyle::resolve(const ThemeResolver& resolver, std::optional<std::string_view> stateKey,
                                     const VariantConfig& variant) {
  const Json& layout = jsonMapView(variant.layout());
  const Json appearance = applyState(variant.appearance(), stateKey);
  const auto at = [](const Json& map, std::string_view key) { return jsonEntryOrNull(map, key); };
  const QColor transparent(0, 0, 0, 0);

  MListRowStyle style;
  style.backgroundColor = resolver.resolveColor(at(appearance, "backgroundColor")).value_or(transparent);
  // Read from the untouched appearance instead of the flattened one, so it is the same for any
  // state and the row can compare a pressed background with it.
  style.baseBackgroundColor =
      resolver.resolveColor(at(jsonMapView(variant.appearance()), "backgroundColor")).value_or(transparent);
  style.height = at(layout, "height");
  style.horizontalPadding = resolver.resolveDimension(at(layout, "horizontalPadding")).value_or(0);
  style.verticalPadding = resolver.resolveDimension(at(layout, "verticalPadding")).value_or(0);
  style.leftSlotGap = resolver.resolveDimension(at(layout, "leftSlotGap")).value_or(8);
  style.rightSlotGap = resolver.resolveDimension(at(layout, "rightSlotGap")).value_or(8);
  style.dividerMargin = parseMargin(resolver, at(layout, "dividerMargin"));
  style.labelStyle.color = resolver.resolveColor(at(appearance, "labelColor")).value_or(QColor(0x30, 0x31, 0x33));
  style.labelStyle.fontSize = resolver.resolveDimension(at(appearance, "labelFontSize")).value_or(14);
  style.labelStyle.fontWeight = parseFontWeight(resolver, at(appearance, "labelFontWeight"));
  // The line height is not taken from the variant: a 14 pixel label gets a line box of 21.
  style.labelStyle.lineHeight = 1.5;
  style.dividerColor = resolver.resolveColor(at(appearance, "dividerColor")).value_or(QColor(0xE5, 0xE6, 0xEB));
  const Json show = at(appearance, "showDivider");
  // Only false, as a boolean or as text, turns the divider off.
  style.showDivider = !(show == Json(false) || textForm(show) == "false");
  return style;
}

}  // namespace tolm
