/*
 * Works out a component's styles for one interaction state. activeStateKey picks the state;
 * resolve then settles the states written inside each style, lays the map's own layer for that
 * state over the result, and attaches base values to the entries that name a rule. That last pass
 * needs both the merged result and the untouched styles, so it must come last. No rule is applied
 * here: an entry only records its "rule" and the "baseValue" to derive from.
 */
#include "app/component_kit/state/state_style_resolver.h"

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_literals.h"

namespace tolm {
namespace {

// Missing and null entries both come out as null.
Json heldOrNull(const Json* value) { return holdsValue(value) ? *value : Json(); }

Json ruleMap(Json base, const Json& rule) {
  Json map = Json::object();
  map["baseValue"] = std::move(base);
  map["rule"] = rule;
  return map;
}

}  // namespace

std::optional<std::string_view> StateStyleResolver::activeStateKey(
    std::optional<std::string_view> forcedState, InteractionFlags flags) {
  // A forced name outside these four, such as "selected", does not clear the state: the flags
  // decide instead.
  if (forcedState) {
    if (*forcedState == "disabled") return kDisabledStateKey;
    if (*forcedState == "active") return kActiveStateKey;
    if (*forcedState == "hover") return kHoverStateKey;
    if (*forcedState == "focus") return kFocusStateKey;
  }
  // The order is the priority: a control both hovered and pressed is active, and a disabled one is
  // disabled whatever else holds.
  if (flags.disabled) return kDisabledStateKey;
  if (flags.pressed) return kActiveStateKey;
  if (flags.hovered) return kHoverStateKey;
  if (flags.focused) return kFocusStateKey;
  return std::nullopt;
}

Json StateStyleResolver::resolve(const Json& styles,
                                 std::optional<std::string_view> stateKey) const {
  Json resolved = resolveInlineStates(styles, stateKey);
  const Json* layer = stateKey ? jsonEntry(styles, *stateKey) : nullptr;
  if (layer != nullptr && layer->is_object()) {
    writeOver(resolved, *layer);
  } else {
    // A layer that is not a map counts as absent, so the next pass treats no key as coming from
    // it.
    layer = nullptr;
  }
  return fillRuleBaseValues(resolved, styles, layer);
}

Json StateStyleResolver::resolveInlineStates(const Json& styles,
                                             std::optional<std::string_view> stateKey) const {
  Json result = Json::object();
  const Json& source = jsonMapView(styles);
  for (const auto& [key, value] : source.items()) {
    const Json& map = jsonMapView(value);
    const Json* base = jsonEntry(map, "baseValue");
    // "baseValue" goes before "value" here, the reverse of ruleBase; a null one counts as missing.
    if (!holdsValue(base)) {
      base = jsonEntry(map, "value");
    }
    if (!stateKey) {
      // Without a state, a style that has "states" shrinks to its base, or null if it has none;
      // other styles stay whole.
      result[key] = jsonEntry(map, "states") != nullptr ? heldOrNull(base) : value;
      continue;
    }
    const Json* statesEntry = jsonEntry(map, "states");
    const Json& states = statesEntry != nullptr ? jsonMapView(*statesEntry) : jsonMapView(Json());
    if (states.empty()) {
      result[key] = value;
      continue;
    }
    // Inline states are named without the dollar sign, so "$hover" looks up "hover".
    const std::string_view stateName = stateKey->substr(stateKey->starts_with('$') ? 1 : 0);
    const Json* layerEntry = jsonEntry(states, stateName);
    const Json& layer = layerEntry != nullptr ? jsonMapView(*layerEntry) : jsonMapView(Json());
    const Json* ruleEntry = jsonEntry(layer, "rule");
    const std::string rule = ruleEntry != nullptr ? textForm(*ruleEntry) : std::string();
    const Json* layerValue = jsonEntry(layer, "value");
    // A rule wins over a value but needs a base: base "blue" with rule "darken" gives baseValue
    // "blue" and rule "darken". Without a base the rule is passed over and the layer's value is
    // tried.
    if (!rule.empty() && holdsValue(base)) {
      result[key] = ruleMap(*base, rule);
    } else if (holdsValue(layerValue) && !textForm(*layerValue).empty()) {
      result[key] = *layerValue;
    } else {
      // A state that brings neither a usable rule nor a non-empty value falls back to the base.
      result[key] = heldOrNull(base);
    }
  }
  return result;
}

Json StateStyleResolver::fillRuleBaseValues(const Json& resolved, const Json& styles, const Json* layer) const {
  Json result = Json::object();
  for (const auto& [key, value] : resolved.items()) {
    // A word the state layer put here derives from the base whether or not a rule of
    // that name exists (an unknown one gives the base colour back); elsewhere only
    // rule names do, so keyword styles ("auto", "start") stay keywords.
    const bool fromLayer = layer != nullptr && jsonEntry(*layer, key) != nullptr;
    const auto derives = [&](const std::string& text) { return fromLayer ? isBareWord(text) : isRuleName(text); };
    const Json* original = jsonEntry(styles, key);
    // A key that the original styles lack or hold as null offers nothing to derive from, so its
    // value stays as it is.
    if (!holdsValue(original)) {
      result[key] = value;
      continue;
    }
    const Json& map = jsonMapView(value);
    const Json* mapValue = jsonEntry(map, "value");
    if (holdsValue(jsonEntry(map, "rule"))) {
      Json filled = map;
      // The base is read again from the original style and replaces one that the inline pass may
      // have written.
      filled["baseValue"] = ruleBase(*original);
      result[key] = std::move(filled);
    } else if (mapValue != nullptr && mapValue->is_string() && derives(mapValue->get_ref<const std::string&>())) {
      // The map keeps its other keys; its "value" word is copied into "rule" beside the base.
      Json filled = map;
      filled["baseValue"] = ruleBase(*original);
      filled["rule"] = *mapValue;
      result[key] = std::move(filled);
    } else if (value.is_string() && derives(value.get_ref<const std::string&>())) {
      // A plain "darken" over an original "blue" becomes a map with baseValue "blue" and rule
      // "darken".
      result[key] = ruleMap(ruleBase(*original), value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

// A plain value is its own base. A map gives its "value", then its "baseValue", and the whole map
// when both are missing or null.
Json StateStyleResolver::ruleBase(const Json& value) {
  const Json& map = jsonMapView(value);
  if (map.empty()) {
    return value;
  }
  if (const Json* held = jsonEntry(map, "value"); holdsValue(held)) {
    return *held;
  }
  if (const Json* held = jsonEntry(map, "baseValue"); holdsValue(held)) {
    return *held;
  }
  return value;
}

bool StateStyleResolver::isBareWord(std::string_view text) const {
  const std::string_view word = strip(text);
  // Dotted texts, "#" colours and numbers are literals or references, not words that could name a
  // rule.
  if (word.empty() || word.find('.') != std::string_view::npos || word.starts_with('#') ||
      isNumericStyleText(word)) {
    return false;
  }
  // A word that the theme resolves to a colour is that colour, even if a rule shares its name.
  return !theme_->resolveColor(Json(word)).has_value();
}

// Stricter than isBareWord: the theme must also have a template of that name. The text is stripped
// again because isBareWord strips only its own view.
bool StateStyleResolver::isRuleName(std::string_view text) const {
  return isBareWord(text) && theme_->hasRuleTemplate(strip(text));
}

}  // namespace tolm
