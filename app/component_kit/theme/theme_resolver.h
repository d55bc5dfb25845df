#pragma once

#include <optional>
#include <string_view>

#include <QColor>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/box_shadow.h"
#include "app/component_kit/theme/resolved_value.h"

namespace tolm {

// The longest length, in logical pixels, a style value may give. Past it a value is
// taken as unresolvable (the caller's fallback applies): larger windows and cards
// cannot be laid out or painted sensibly, and a typo such as 1e9 must not make one.
inline constexpr double kMaxStyleLength = 16384;

// Turns style values into colours, lengths and shadows against one token tree.
//
// A style value is a token path (a text containing "."), a literal ("24px", 8,
// "#1677FF", "transparent", a word), a reference text "${path}", or a rule map
// {"baseValue": colour value, "rule": rule name} made by StateStyleResolver.
// Nothing here fails: a missing path or a value of the wrong kind gives no value,
// and each caller applies its own fallback.
//
// The resolver keeps a reference to the tree, which must outlive it (components
// pass tolmTheme(), which lives for the whole run). It holds no other state.
class ThemeResolver {
 public:
  // References ("${...}") nested deeper than this, and so any reference cycle,
  // give no value.
  static constexpr int kMaxReferenceDepth = 32;

  explicit ThemeResolver(const Json& tree) : tree_(&tree) {}
  ThemeResolver(Json&&) = delete;  // the tree must outlive the resolver

  const Json& tree() const { return *tree_; }

  // The value at a token path: a token's "value", its composite parts resolved, or
  // the node itself (a group map, a plain value); colour texts become colours.
  ResolvedValue resolve(std::string_view path) const;

  // Any style value as a colour. Texts containing "." are token paths.
  std::optional<QColor> resolveColor(const Json& value) const;
  std::optional<QColor> resolveColor(const ResolvedValue& value) const;

  // Any style value as a length in logical pixels ("24px", 12, "1.5", a token path).
  // Values that are not finite or exceed kMaxStyleLength either way give none.
  std::optional<double> resolveDimension(const Json& value) const;

  // A composite shadow token; a missing spread counts as 0.
  std::optional<BoxShadow> resolveShadow(std::string_view path) const;

  // `color` changed by the derivation rule `rule` ("hover_lighten", "active_darken",
  // "disabled_dim" or a rule of the tree's "derivation.rule_templates"). An unknown
  // rule prints a debug message and gives `color` unchanged, as does a disabled one.
  QColor deriveColor(const QColor& color, std::string_view rule) const;

  // The rule's template from the tree, else the built-in one; nothing for an
  // unknown rule.
  std::optional<Json> ruleTemplate(std::string_view rule) const;
  bool hasRuleTemplate(std::string_view rule) const { return ruleTemplate(rule).has_value(); }

 private:
  const Json* lookup(std::string_view path) const;
  ResolvedValue resolveAt(std::string_view path, int depth) const;
  ResolvedValue resolveValue(const Json& value, int depth) const;
  ResolvedValue resolveComposite(const Json& parts, int depth) const;
  std::optional<QColor> colorOf(const ResolvedValue& value, int depth) const;
  std::optional<QColor> colorOfMap(const ResolvedValue& map, int depth) const;
  std::optional<QColor> colorFromResolved(const ResolvedValue& resolved, int depth) const;
  std::optional<QColor> compositeColor(const ResolvedValue& map, int depth) const;
  std::optional<double> dimensionOf(const ResolvedValue& value) const;

  const Json* tree_;
};

}  // namespace tolm
