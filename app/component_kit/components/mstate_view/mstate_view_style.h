#pragma once

#include <optional>
#include <string>

#include "app/component_kit/components/mlist_row/styled_text.h"
#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/variants/variant_config.h"

namespace tolm {

// "empty", "loading" or "error" exactly (surrounding spaces ignored); anything else "empty".
std::string parseMStateViewStatus(const Json& value);

// The resolved look of a state view.
struct MStateViewStyle {
  Json width;  // raw width rule
  double minHeight = 0;
  double imageSize = 150;
  double loadingSize = 30;
  double gap = 0;
  double textGap = 0;
  double actionGap = 0;
  double loadingGap = 8;
  TextStyle description;
  TextStyle secondaryDescription;
  TextStyle errorAction;

  static MStateViewStyle resolve(const VariantConfig& variant, const Json& theme);

  // 100..900 from a number (rounded to hundreds) or a weight word; else 400.
  static int fontWeight(const ThemeResolver& resolver, const Json& value);
  // None for none, "" or "auto"; else the value as a dimension.
  static std::optional<double> dimensionOrNull(const ThemeResolver& resolver, const Json& value);
  // "start"/"left", "end"/"right", else centre.
  static Qt::Alignment alignment(const Json& value);
};

// The width rule: none, "" or "auto" keep the natural width; "100%" takes the full
// available width; otherwise a length (a trailing "px" allowed); unparsable = natural.
struct StateViewWidthRule {
  enum class Kind { natural, full, fixed } kind = Kind::natural;
  double width = 0;

  static StateViewWidthRule parse(const Json& value);
};

}  // namespace tolm
