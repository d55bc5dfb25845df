#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm::mbutton_set {

// The merged style of button `index`: ItemDefaults with Item entry `index` over it;
// a state layer of the entry is merged over the default's layer with only its
// non-empty values, so an entry whose layers hold only "" inherits the defaults.
Json buttonSetItemStyleAt(const VariantConfig& config, size_t index);

// A fixed length: nothing for absent, blank, "auto", "none", "full" and "...%" values,
// otherwise the value as a dimension (which may itself be nothing).
std::optional<double> fixedSize(const ThemeResolver& resolver, const Json* value);

// "full" and "100%" give 1; "N%" gives N/100 clamped to 0..1; anything else nothing.
std::optional<double> widthFactorOf(const Json* value);

// The button's state key: a forced "disabled", "active" or "hover" wins; then an
// inert status gives "$disabled", pressed "$active", hovered "$hover"; else none.
std::optional<std::string_view> activeStateKey(std::optional<std::string_view> forcedState,
                                               bool inert, bool pressed, bool hovered);

// A word that names a derivation rule for the button's state rules: not blank, no
// token path, no "#...", no colour and no number or length.
bool isRuleName(const ThemeResolver& resolver, std::string_view text);

// A non-empty map's "value", else its "baseValue", else the value itself.
Json ruleBase(const Json& value);

// Inline "states" maps reduced for the state (none: their base values).
Json resolveInlineStates(const Json& style, std::optional<std::string_view> stateKey);

// Colour rules given the base value they derive from.
Json fillRuleBaseValues(const ThemeResolver& resolver, const Json& resolved, const Json& unresolved);

// The flat style of a button in a state: inline states, the state layer's non-empty
// values, then rule filling.
Json resolveStateStyle(const ThemeResolver& resolver, const Json& style,
                       std::optional<std::string_view> stateKey);

// A keyword style value as text: rule filling wraps plain words such as "left" or
// "clip" into {"baseValue", "rule"} records, whose base is the word itself.
std::string keywordOf(const Json* value);

// Weight 300, 400, 500, 600, 700 or 800 for a number (fractions cut), 400 otherwise.
int fontWeightOf(std::optional<double> value);

}  // namespace tolm::mbutton_set
