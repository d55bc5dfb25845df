/*
 * Turns token paths and raw style values into colours, lengths and shadows. resolveAt finds a
 * path's node in the token tree and hands it to resolveValue, which re-enters resolveAt one level
 * deeper for a "${path}" reference. Colour reads start in colorOf, which sends maps to colorOfMap,
 * where derivation rules apply, and passes other values through colorFromResolved. The depth
 * carried through these calls ends circular references: past kMaxReferenceDepth the result is no
 * value.
 */
#include "app/component_kit/theme/theme_resolver.h"

#include <QDebug>
#include <QString>
#include <algorithm>
#include <cmath>
#include <string>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/color_derivation.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_literals.h"

namespace tolm {
namespace {

// The entry `segment` of `map`; a key stored with stray surrounding whitespace is
// found by the stripped segment too.
const Json* child(const Json& map, std::string_view segment) {
  // An exact key wins over a padded one, but not when it holds null.
  if (const Json* exact = jsonEntry(map, segment); holdsValue(exact)) {
    return exact;
  }
  const std::string_view wanted = strip(segment);
  for (const auto& [key, value] : map.items()) {
    if (key != segment && strip(key) == wanted) {
      return &value;
    }
  }
  return nullptr;
}

// The path of a whole-text reference "${path}", else nothing.
std::optional<std::string_view> referencePath(std::string_view text) {
  // Four characters is the shortest reference with a path: "${a}" gives "a", while "${}" is
  // refused.
  if (text.size() < 4 || !text.starts_with("${") || !text.ends_with("}")) {
    return std::nullopt;
  }
  const std::string_view path = text.substr(2, text.size() - 3);
  // An inner brace means the text is not one single reference, as in "${a}${b}".
  if (path.find('}') != std::string_view::npos) {
    return std::nullopt;
  }
  return path;
}

bool containsDot(std::string_view text) { return text.find('.') != std::string_view::npos; }

// Built-in rules, used by ruleTemplate when the token tree has no map for the rule.
std::optional<Json> defaultRuleTemplate(std::string_view rule) {
  const auto make = [](const char* operation, double amount) {
    return Json{{"operation", operation}, {"amount", amount}, {"enabled", true}};
  };
  if (rule == "hover_lighten") {
    return make("lighten", 0.1);
  }
  if (rule == "active_darken") {
    return make("darken", 0.1);
  }
  if (rule == "disabled_dim") {
    return make("alpha", 0.4);
  }
  return std::nullopt;
}

double clampUnit(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

double amountOf(const Json* value) {
  if (value != nullptr && value->is_number()) {
    return clampUnit(value->get<double>());
  }
  // An amount that does not parse counts as 0. Lighten, darken and desaturate then leave the
  // colour's bytes as they are, but alpha makes it fully transparent.
  const auto parsed = parseReal(value != nullptr ? textForm(*value) : std::string());
  return parsed ? clampUnit(*parsed) : 0.0;
}

// The blend targets are opaque and mixColors blends alpha too, so lightening or darkening a
// translucent colour also makes it more opaque: alpha 100 with amount 0.2 becomes 80 + 51 = 131.
// An unknown operation returns the colour unchanged.
QColor applyDerivation(const QColor& color, const Json& ruleTemplate) {
  const double amount = amountOf(jsonEntry(ruleTemplate, "amount"));
  const Json* operationEntry = jsonEntry(ruleTemplate, "operation");
  const std::string operation = operationEntry != nullptr ? textForm(*operationEntry) : "";
  if (operation == "lighten") {
    return mixColors(color, QColor(255, 255, 255, 255), amount);
  }
  if (operation == "darken") {
    return mixColors(color, QColor(0, 0, 0, 255), amount);
  }
  if (operation == "alpha") {
    return withAlpha(color, amount);
  }
  if (operation == "desaturate") {
    return desaturateColor(color, amount);
  }
  return color;
}

// Tells whether the key is there even if it holds null, which find() cannot show because it gives
// no value in both cases.
bool hasKey(const ResolvedValue& map, std::string_view key) {
  if (const auto* parts = map.entries()) {
    return std::any_of(parts->begin(), parts->end(),
                       [key](const ResolvedValue::Entry& entry) { return entry.first == key; });
  }
  const Json* json = map.json();
  return json != nullptr && jsonEntry(*json, key) != nullptr;
}

}  // namespace

const Json* ThemeResolver::lookup(std::string_view path) const {
  const Json* node = tree_;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The path goes on but the node is a plain value with nothing below it.
    if (!node->is_object()) {
      return nullptr;
    }
    node = child(*node, segment);
    // A null node counts as missing, so callers get either nullptr or a real value.
    if (!holdsValue(node)) {
      return nullptr;
    }
    if (dot == std::string_view::npos) {
      return node;
    }
    start = dot + 1;
  }
}

ResolvedValue ThemeResolver::resolve(std::string_view path) const { return resolveAt(path, 0); }

ResolvedValue ThemeResolver::resolveAt(std::string_view path, int depth) const {
  if (depth > kMaxReferenceDepth) {
    return {};
  }
  const Json* node = lookup(path);
  if (node == nullptr) {
    return {};
  }
  if (node->is_object()) {
    // A null "value" does not hide "compositeValue". A node with neither, such as a token group,
    // is returned as a plain map.
    if (const Json* value = jsonEntry(*node, "value"); holdsValue(value)) {
      return resolveValue(*value, depth);
    }
    if (const Json* composite = jsonEntry(*node, "compositeValue")) {
      // A "compositeValue" that is not a map gives a composite without parts: still a map to
      // callers, but each find() on it is empty.
      return resolveComposite(jsonMapView(*composite), depth);
    }
  }
  return resolveValue(*node, depth);
}

ResolvedValue ThemeResolver::resolveValue(const Json& value, int depth) const {
  if (!value.is_string()) {
    return ResolvedValue::ofJson(value);
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (const auto path = referencePath(text)) {
    // Depth grows per reference followed, so a token that refers to itself stops at the limit.
    return resolveAt(*path, depth + 1);
  }
  if (const auto color = parseHexColor(text)) {
    return ResolvedValue::ofColor(*color);
  }
  return ResolvedValue::ofJson(value);
}

ResolvedValue ThemeResolver::resolveComposite(const Json& parts, int depth) const {
  ResolvedValue::Entries entries;
  for (const auto& [key, value] : parts.items()) {
    // Parts keep the depth of their composite, so the number of siblings does not use up the
    // limit.
    entries.emplace_back(key, resolveValue(value, depth));
  }
  return ResolvedValue::ofEntries(std::move(entries));
}

std::optional<QColor> ThemeResolver::resolveColor(const Json& value) const {
  return colorOf(ResolvedValue::ofJson(value), 0);
}

std::optional<QColor> ThemeResolver::resolveColor(const ResolvedValue& value) const {
  return colorOf(value, 0);
}

std::optional<QColor> ThemeResolver::colorOf(const ResolvedValue& value, int depth) const {
  if (depth > kMaxReferenceDepth) {
    return std::nullopt;
  }
  if (const QColor* color = value.color()) {
    return *color;
  }
  if (value.isMap()) {
    return colorOfMap(value, depth);
  }
  const Json* json = value.json();
  if (json == nullptr) {
    return std::nullopt;
  }
  if (json->is_string() && containsDot(json->get_ref<const std::string&>())) {
    return colorFromResolved(resolveAt(json->get_ref<const std::string&>(), depth + 1), depth + 1);
  }
  return colorFromResolved(resolveValue(*json, depth), depth);
}

// A rule applies only when its base resolves; otherwise "value", then composite parts, then the
// bare base are tried. With the built-in template, {"baseValue": "#646464", "rule":
// "active_darken"} takes each channel from 100 to 90, giving "#5A5A5AFF".
std::optional<QColor> ThemeResolver::colorOfMap(const ResolvedValue& map, int depth) const {
  const ResolvedValue ruleEntry = map.find("rule");
  const std::optional<QColor> base = colorOf(map.find("baseValue"), depth + 1);
  if (ruleEntry.hasValue() && base) {
    return deriveColor(*base, textForm(ruleEntry.toJson()));
  }
  if (const ResolvedValue value = map.find("value"); value.hasValue()) {
    return colorOf(value, depth + 1);
  }
  if (auto composite = compositeColor(map, depth)) {
    return composite;
  }
  return base;
}

std::optional<QColor> ThemeResolver::colorFromResolved(const ResolvedValue& resolved,
                                                       int depth) const {
  if (const QColor* color = resolved.color()) {
    return *color;
  }
  if (resolved.isMap()) {
    // A map reached through a path or reference is read as a composite only; "rule" and
    // "baseValue" are handled in colorOfMap.
    return compositeColor(resolved, depth);
  }
  if (const auto text = resolved.text()) {
    return parseHexColor(*text);
  }
  return std::nullopt;
}

std::optional<QColor> ThemeResolver::compositeColor(const ResolvedValue& map, int depth) const {
  if (depth > kMaxReferenceDepth) {
    return std::nullopt;
  }
  if (const ResolvedValue composite = map.find("compositeValue"); composite.isMap()) {
    return compositeColor(composite, depth + 1);
  }
  // Any of "x", "y" or "blur" marks the map as a shadow, which must not pass for a plain colour
  // even though it has a "color".
  if (!hasKey(map, "color") || hasKey(map, "x") || hasKey(map, "y") || hasKey(map, "blur")) {
    return std::nullopt;
  }
  const std::optional<QColor> color = colorOf(map.find("color"), depth + 1);
  if (!color) {
    return std::nullopt;
  }
  // Opacity replaces the colour's own alpha and is not multiplied with it: "#FF000080" with
  // opacity 1 is opaque red.
  if (const auto opacity = map.find("opacity").number()) {
    return withAlpha(*color, *opacity);
  }
  return color;
}

std::optional<double> ThemeResolver::resolveDimension(const Json& value) const {
  const auto bounded = [](std::optional<double> length) -> std::optional<double> {
    // NaN compares false with the limit, so it needs the separate finite check. The limit applies
    // to the magnitude, and negative lengths within it pass.
    if (length && (!std::isfinite(*length) || std::abs(*length) > kMaxStyleLength)) return std::nullopt;
    return length;
  };
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // The literal is tried before the path because a length such as "0.5" also contains a dot.
    if (const auto length = parseDimensionString(text)) {
      return bounded(length);
    }
    if (containsDot(text)) {
      return bounded(dimensionOf(resolve(text)));
    }
  }
  return bounded(dimensionOf(resolveValue(value, 0)));
}

std::optional<double> ThemeResolver::dimensionOf(const ResolvedValue& value) const {
  if (const auto number = value.number()) {
    return number;
  }
  if (const auto text = value.text()) {
    return parseDimensionString(*text);
  }
  return std::nullopt;
}

std::optional<BoxShadow> ThemeResolver::resolveShadow(std::string_view path) const {
  const ResolvedValue shadow = resolve(path);
  if (!shadow.isMap()) {
    return std::nullopt;
  }
  // A shadow without a resolvable colour is no shadow, whereas missing or unresolvable lengths
  // fall back to 0.
  std::optional<QColor> color = colorOf(shadow.find("color"), 1);
  if (!color) {
    return std::nullopt;
  }
  if (const auto opacity = shadow.find("opacity").number()) {
    color = withAlpha(*color, *opacity);
  }
  const auto part = [&](std::string_view key) {
    const ResolvedValue entry = shadow.find(key);
    // Composite lengths such as "4px" are still JSON text at this point and get parsed, and
    // bounded, here.
    if (const Json* json = entry.json()) {
      return resolveDimension(*json).value_or(0.0);
    }
    return 0.0;
  };
  return BoxShadow{*color, QPointF(part("x"), part("y")), part("blur"), part("spread")};
}

std::optional<Json> ThemeResolver::ruleTemplate(std::string_view rule) const {
  const Json* derivation = tree_->is_object() ? child(*tree_, "derivation") : nullptr;
  const Json* templates =
      derivation != nullptr && derivation->is_object() ? child(*derivation, "rule_templates") : nullptr;
  if (templates != nullptr && templates->is_object()) {
    // A template from the tree replaces the built-in one whole. If it leaves out "amount", the
    // amount is 0, not the built-in value.
    if (const Json* found = child(*templates, rule); found != nullptr && found->is_object()) {
      return *found;
    }
  }
  return defaultRuleTemplate(rule);
}

QColor ThemeResolver::deriveColor(const QColor& color, std::string_view rule) const {
  const std::optional<Json> found = ruleTemplate(rule);
  if (!found) {
    qDebug().noquote() << QStringLiteral("[ThemeResolver.deriveColor] 未知派生规则: ") +
                              QString::fromUtf8(rule.data(), static_cast<qsizetype>(rule.size())) +
                              QStringLiteral("，返回原色");
    return color;
  }
  // Only a boolean false switches a rule off; a missing or non-boolean "enabled" leaves it on.
  if (const Json* enabled = jsonEntry(*found, "enabled"); enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) {
    return color;
  }
  return applyDerivation(color, *found);
}

}  // namespace tolm
