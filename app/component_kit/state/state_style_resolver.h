#pragma once

#include <optional>
#include <string_view>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

// State keys of style maps; no state is std::nullopt.
inline constexpr std::string_view kDisabledStateKey = "$disabled";
inline constexpr std::string_view kActiveStateKey = "$active";  // pressed
inline constexpr std::string_view kHoverStateKey = "$hover";
inline constexpr std::string_view kFocusStateKey = "$focus";

// A component's interaction flags.
struct InteractionFlags {
  bool disabled = false;
  bool focused = false;
  bool hovered = false;
  bool pressed = false;
};

// Flattens a style map for the component's current interaction state.
//
// A style map may hold state layers ("$hover": {...} and the like, overlaying the
// map's own keys in that state) and inline state maps
// {"value" or "baseValue": base, "states": {"hover": {"rule": name} or {"value": v}}}.
// `resolve` picks what applies and turns rule names ("hover_lighten") into rule maps
// {"baseValue": base, "rule": name} that ThemeResolver::resolveColor derives.
//
// Typical build:
//   ThemeResolver theme(tolmTheme());
//   StateStyleResolver states(theme);
//   auto key = StateStyleResolver::activeStateKey(std::nullopt, {.hovered = hovered});
//   Json style = states.resolve(variant.appearance(), key);
//   QColor fill = theme.resolveColor(style["backgroundColor"]).value_or(fallback);
class StateStyleResolver {
 public:
  // The resolver is used only to tell colour literals and rule names apart and must
  // outlive this object.
  explicit StateStyleResolver(const ThemeResolver& theme) : theme_(&theme) {}

  // A forced state "disabled", "active", "hover" or "focus" wins; otherwise the first
  // true flag of disabled, pressed, hovered, focused; otherwise none.
  static std::optional<std::string_view> activeStateKey(std::optional<std::string_view> forcedState,
                                                        InteractionFlags flags = {});

  // A new flat style map for `stateKey` (none: the base look). The state layer's
  // entries, empty texts included, replace the map's own; the layer entries
  // themselves stay in the result as maps. A bare word in the layer over a present
  // base becomes a rule map: an unknown rule resolves to the base colour.
  Json resolve(const Json& styles, std::optional<std::string_view> stateKey) const;

  // A word counts as a rule name when it is no token path, colour, number, length or
  // percentage, and a derivation rule of that name exists. Keyword styles such as
  // "auto", "start" or "clip" therefore pass through unchanged.
  bool isRuleName(std::string_view text) const;

  // A word that is no token path, colour literal, number, length or percentage
  // ("hover_lighten", "auto", "brand"). Written in a state layer over a base value
  // such a word becomes a rule map, so an unknown rule gives the base colour.
  bool isBareWord(std::string_view text) const;

  // The base value a rule derives from: a non-empty map's "value", else its
  // "baseValue", else the value itself.
  static Json ruleBase(const Json& value);

 private:
  Json resolveInlineStates(const Json& styles, std::optional<std::string_view> stateKey) const;
  // `layer`: the state layer written over `resolved`, if any.
  Json fillRuleBaseValues(const Json& resolved, const Json& styles, const Json* layer) const;

  const ThemeResolver* theme_;
};

}  // namespace tolm
