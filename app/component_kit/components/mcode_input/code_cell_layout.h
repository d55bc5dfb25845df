#pragma once

#include <QFont>
#include <QString>
#include <optional>
#include <variant>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"

namespace tolm {

// The number of cells for a maximum length: clamped to 1..64.
int codeCellCount(int maxLength);

// The sizes of the cell row laid out against the width W offered by the parent (not
// finite when unbounded). The row only ever shrinks to fit, never grows.
struct CodeCellGeometry {
  double cellEdge = 0;  // side of each cell after scaling
  double gap = 0;       // space after each cell but the last, after scaling
  double radius = 0;    // corner radius after scaling
  double charSize = 0;  // character size: min(fontSize, 0.62 of the cell edge)
  double total = 0;     // unscaled row width T
  double scale = 1;     // s
  double rowWidth() const;
};

// `gap` none selects the automatic gap, which spreads the cells over W.
CodeCellGeometry codeCellGeometry(double maxWidth, int cells, double edge, std::optional<double> gap,
                                  double radius, double fontSize);

// Everything but the ASCII digits removed, then cut to `maxLength` clamped to 1..64.
QString sanitizeCodeInputPaste(const QString& text, int maxLength);

// The "fontWeight" style value: a dimension n gives 100·k with k = n/100 rounded half
// away from zero and kept within 1..9; else the words "bold"/"700"/"w700",
// "semiBold"/"600"/"w600", "medium"/"500"/"w500"; anything else gives no weight.
std::optional<QFont::Weight> parseCodeFontWeight(const ThemeResolver& resolver, const Json* value);

// The width rule of a text: none, empty or "auto" keeps the natural width; "100%"
// stretches to the parent; a number (with or without "px") is a fixed width; anything
// unparsable keeps the natural width.
struct NaturalWidth {};
struct FullWidth {};
using WidthRule = std::variant<NaturalWidth, FullWidth, double>;
WidthRule parseWidthRule(const std::optional<QString>& width);

}  // namespace tolm
