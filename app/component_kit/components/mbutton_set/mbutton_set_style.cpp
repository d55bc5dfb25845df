/*
 * Works out which style values apply to a button. buttonSetItemStyleAt() first merges the set's
 * defaults with one item's entries. For a given state, resolveStateStyle() then collapses values
 * that carry their own states, lays the state's layer on top and pairs rule names with the resting
 * value they apply to. The remaining functions read single values such as sizes, keywords and
 * weights. Nothing is kept between calls, and the input styles are left unchanged.
 */
#include "app/component_kit/components/mbutton_set/mbutton_set_style.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_literals.h"

namespace tolm::mbutton_set {
namespace {

// The nested maps that buttonSetItemStyleAt() merges key by key. A state layer not listed here
// would be replaced whole by the item's version.
constexpr std::string_view kLayers[] = {kHoverStateKey, kActiveStateKey, kDisabledStateKey};

bool nonEmptyText(const Json& value) { return !value.is_null() && !textForm(value).empty(); }

Json mapOrEmpty(const Json* value) {
  return value && value->is_object() ? *value : Json::object();
}

std::optional<std::string_view> stateName(std::optional<std::string_view> key) {
  if (key == kHoverStateKey) return "hover";
  if (key == kActiveStateKey) return "active";
  if (key == kDisabledStateKey) return "disabled";
  return std::nullopt;
}

}  // namespace

Json buttonSetItemStyleAt(const VariantConfig& config, size_t index) {
  const Json defaults = config.itemDefaults().is_object() ? config.itemDefaults() : Json::object();
  const Json& items = config.item();
  // An index without an entry, or a config without an item list, gets the defaults alone.
  if (!items.is_array() || index >= items.size()) {
    return defaults;
  }
  Json merged = defaults;
  const Json& item = items[index];
  if (item.is_object()) {
    for (const auto& [key, value] : item.items()) {
      merged[key] = value;
    }
  }
  // The copy above replaces a layer as a whole. Here the default layer is restored beneath the
  // item's: a default hover with a colour and a border, and an item hover with just a colour, end
  // up with the item's colour and the default border. Blank item values do not erase defaults.
  for (std::string_view layerKey : kLayers) {
    const Json base = mapOrEmpty(jsonEntry(defaults, layerKey));
    const Json over = mapOrEmpty(item.is_object() ? jsonEntry(item, layerKey) : nullptr);
    if (base.empty() || over.empty()) {
      continue;
    }
    Json layer = base;
    for (const auto& [key, value] : over.items()) {
      if (nonEmptyText(value)) {
        layer[key] = value;
      }
    }
    merged[std::string(layerKey)] = layer;
  }
  return merged;
}

std::optional<double> fixedSize(const ThemeResolver& resolver, const Json* value) {
  if (!holdsValue(value)) {
    return std::nullopt;
  }
  if (value->is_string()) {
    const std::string text(strip(value->get<std::string>()));
    if (text.empty() || text == "auto" || text == "none" || text == "full" ||
        (!text.empty() && text.back() == '%')) {
      return std::nullopt;
    }
  }
  return resolver.resolveDimension(*value);
}

// The share of the available width: "full" gives 1, "50%" gives 0.5 and "150%" is held at 1. A
// plain length such as "120" gives none.
std::optional<double> widthFactorOf(const Json* value) {
  if (!holdsValue(value)) {
    return std::nullopt;
  }
  const std::string text(strip(textForm(*value)));
  if (text == "full" || text == "100%") {
    return 1.0;
  }
  if (!text.empty() && text.back() == '%') {
    if (auto number = parseReal(std::string_view(text).substr(0, text.size() - 1))) {
      return std::clamp(*number / 100.0, 0.0, 1.0);
    }
  }
  return std::nullopt;
}

// The first match wins: forced states, then inert, pressed and hovered, so a pressed button under
// the pointer is active. A forced value not listed, such as "focus", falls through to the live
// flags.
std::optional<std::string_view> activeStateKey(std::optional<std::string_view> forcedState,
                                               bool inert, bool pressed, bool hovered) {
  if (forcedState == "disabled") return kDisabledStateKey;
  if (forcedState == "active") return kActiveStateKey;
  if (forcedState == "hover") return kHoverStateKey;
  if (inert) return kDisabledStateKey;
  if (pressed) return kActiveStateKey;
  if (hovered) return kHoverStateKey;
  return std::nullopt;
}

// Decides by exclusion: not blank, no dot, no leading "#", not a colour the resolver knows and not
// a number like "-3.5", "12px" or "50%". Ordinary keywords such as "center" pass too, which is why
// keywordOf() has to unwrap records.
bool isRuleName(const ThemeResolver& resolver, std::string_view text) {
  const std::string_view trimmed = strip(text);
  if (trimmed.empty() || trimmed.find('.') != std::string_view::npos || trimmed.front() == '#') {
    return false;
  }
  if (resolver.resolveColor(Json(std::string(trimmed)))) {
    return false;
  }
  static const std::regex number("^-?[0-9]+(\\.[0-9]+)?(%|px)?$");
  return !std::regex_match(std::string(trimmed), number);
}

Json ruleBase(const Json& value) {
  if (value.is_object() && !value.empty()) {
    if (const Json* v = jsonEntry(value, "value"); holdsValue(v)) return *v;
    if (const Json* v = jsonEntry(value, "baseValue"); holdsValue(v)) return *v;
  }
  return value;
}

// Replaces each entry that has a "states" map with one value: the state's rule paired with the
// base, else the state's own value, else the base. A rule needs a base to work on, so without one
// it is passed over.
Json resolveInlineStates(const Json& style, std::optional<std::string_view> stateKey) {
  Json result = style;
  const auto state = stateName(stateKey);
  for (auto& [key, value] : result.items()) {
    if (!value.is_object() || !value.contains("states")) {
      continue;
    }
    Json base;
    if (const Json* v = jsonEntry(value, "baseValue"); holdsValue(v)) {
      base = *v;
    } else if (const Json* v = jsonEntry(value, "value"); holdsValue(v)) {
      base = *v;
    }
    Json replacement = base;
    if (state) {
      const Json* states = jsonEntry(value, "states");
      const Json* forState = states ? jsonEntry(*states, *state) : nullptr;
      if (forState && forState->is_object()) {
        const Json* rule = jsonEntry(*forState, "rule");
        const Json* stateValue = jsonEntry(*forState, "value");
        if (holdsValue(rule) && !textForm(*rule).empty() && !base.is_null()) {
          replacement = Json{{"baseValue", base}, {"rule", *rule}};
        } else if (holdsValue(stateValue) && !(stateValue->is_string() && stateValue->get<std::string>().empty())) {
          replacement = *stateValue;
        }
      }
    }
    value = replacement;
  }
  return result;
}

// Compares each value with the style before state resolution. If the resting colour is "#336699"
// and the hover layer says "dim", the entry becomes {"baseValue": "#336699", "rule": "dim"},
// provided "dim" is not itself a colour. Entries without a resting value are left as they are.
Json fillRuleBaseValues(const ThemeResolver& resolver, const Json& resolved, const Json& unresolved) {
  Json result = resolved;
  for (auto& [key, value] : result.items()) {
    const Json* original = jsonEntry(unresolved, key);
    if (!holdsValue(original)) {
      continue;
    }
    if (value.is_object() && value.contains("rule")) {
      value["baseValue"] = ruleBase(*original);
    } else if (value.is_object() && jsonEntry(value, "value") && jsonEntry(value, "value")->is_string() &&
               isRuleName(resolver, jsonEntry(value, "value")->get<std::string>())) {
      const Json rule = *jsonEntry(value, "value");
      value["baseValue"] = ruleBase(*original);
      value["rule"] = rule;
    } else if (value.is_string() && isRuleName(resolver, value.get<std::string>())) {
      value = Json{{"baseValue", ruleBase(*original)}, {"rule", value}};
    }
  }
  return result;
}

Json resolveStateStyle(const ThemeResolver& resolver, const Json& style,
                       std::optional<std::string_view> stateKey) {
  Json result = resolveInlineStates(style, stateKey);
  if (stateKey) {
    if (const Json* layer = jsonEntry(style, *stateKey); layer && layer->is_object()) {
      for (const auto& [key, value] : layer->items()) {
        if (nonEmptyText(value)) {
          result[key] = value;
        }
      }
    }
  }
  // The untouched style goes in as the reference, since the result already holds the layer's words
  // in place of the resting values.
  return fillRuleBaseValues(resolver, result, style);
}

std::string keywordOf(const Json* value) {
  if (!holdsValue(value)) {
    return {};
  }
  if (value->is_object() && value->contains("rule")) {
    const Json* base = jsonEntry(*value, "baseValue");
    // A record the rule filling made of a plain word: the word itself.
    return std::string(strip(textForm(holdsValue(base) && !base->is_object() ? *base : (*value)["rule"])));
  }
  return std::string(strip(textForm(*value)));
}

// Rounds up to the next step between 300 and 800 after cutting fractions: 350 gives 400, 450 gives
// 500, 950 gives 800. Missing or non-finite input gives 400.
int fontWeightOf(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) {
    return 400;
  }
  const double cut = std::trunc(*value);
  if (cut <= 300) return 300;
  if (cut <= 400) return 400;
  if (cut <= 500) return 500;
  if (cut <= 600) return 600;
  if (cut <= 700) return 700;
  return 800;
}

}  // namespace tolm::mbutton_set
