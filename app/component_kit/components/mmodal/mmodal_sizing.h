#pragma once

#include <optional>

#include <QMarginsF>
#include <QSizeF>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm::mmodal {

// `resolveTargetSize`: the card's target width or height. A given property wins (NaN
// gives nothing, infinity the available size or else `maximum`, a negative value 0);
// otherwise the layout value: blank or "auto" nothing, "Nvw" N % of the viewport,
// "N%" N % of the available size (each only when that size is known), else the
// value as a dimension.
std::optional<double> resolveTargetSize(std::optional<double> available, std::optional<double> property,
                                        const ThemeResolver& resolver, const Json* layoutValue,
                                        std::optional<double> viewport, double maximum);

// `resolveInsets`: one part for all sides, two for top/bottom and left/right, four for
// top, right, bottom, left; any other count or an unresolvable part gives nothing.
std::optional<QMarginsF> resolveInsets(const Json* value, const ThemeResolver& resolver);

// Weight 400, 500, 600, 700 or 800 (fractions cut; the modal has no 300).
int fontWeight(std::optional<double> value);

// What the card may measure: the variant's ranges lowered to the available space.
struct SizeRange {
  double minWidth = 0;
  double maxWidth = 0;
  double minHeight = 0;
  double maxHeight = 0;
};

// Inputs of the card's size.
struct SizeInputs {
  std::optional<double> availableWidth;   // none: unbounded
  std::optional<double> availableHeight;  // none: unbounded
  std::optional<double> viewportWidth;
  std::optional<double> viewportHeight;
  std::optional<double> width;   // the `width` property
  std::optional<double> height;  // the `height` property
};

SizeRange effectiveRange(const Json& layout, const ThemeResolver& resolver, const SizeInputs& inputs);

// The card's width, and its height when the target decides it (none: the content's
// height within the range decides).
struct CardSize {
  SizeRange range;
  double width = 0;
  std::optional<double> height;
};

CardSize cardSize(const Json& layout, const ThemeResolver& resolver, const SizeInputs& inputs);

}  // namespace tolm::mmodal
