/*
 * Turns style values and an offered width into the measures of a row of code cells, and reduces
 * pasted text to digits. Layout and paste both take their cell count from codeCellCount(), so they
 * agree even for a length outside 1..64. Nothing here keeps state, and text that can't be parsed
 * comes back as no weight or as the natural width.
 */
#include "app/component_kit/components/mcode_input/code_cell_layout.h"

#include <algorithm>
#include <cmath>

#include "app/component_kit/core/text_form.h"

namespace tolm {

int codeCellCount(int maxLength) { return std::clamp(maxLength, 1, 64); }

double CodeCellGeometry::rowWidth() const { return total * scale; }

CodeCellGeometry codeCellGeometry(double maxWidth, int cells, double edge, std::optional<double> gap,
                                  double radius, double fontSize) {
  int n = codeCellCount(cells);
  bool finite = std::isfinite(maxWidth);
  double g = 0;
  if (!gap) {
    // The width left over by the cells is shared among the n - 1 gaps: 360 for six cells of 48
    // leaves 72, so 14.4 each. One cell or an unbounded width gives 0.
    g = finite && n > 1 ? std::max(0.0, (maxWidth - n * edge) / (n - 1)) : 0.0;
  } else {
    g = *gap;
  }
  CodeCellGeometry out;
  out.total = n * edge + (n - 1) * g;
  // One factor scales every measure: a width of 200 for six cells of 48 with gaps of 4 gives 200 /
  // 308, about 0.65. A total of 0 must not become the divisor.
  out.scale = out.total <= 0 ? 1.0 : std::min(1.0, (finite ? maxWidth : out.total) / out.total);
  out.cellEdge = edge * out.scale;
  out.gap = g * out.scale;
  out.radius = radius * out.scale;
  out.charSize = std::min(fontSize, out.cellEdge * 0.62);
  return out;
}

QString sanitizeCodeInputPaste(const QString& text, int maxLength) {
  QString digits;
  for (QChar c : text) {
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  return digits.left(codeCellCount(maxLength));
}

std::optional<QFont::Weight> parseCodeFontWeight(const ThemeResolver& resolver, const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (std::optional<double> n = resolver.resolveDimension(*value)) {
    // 650 gives 6.5, which rounds to 7 and so to weight 700.
    double k = std::round(*n / 100.0);  // half away from zero
    if (!std::isfinite(k)) return std::nullopt;
    return QFont::Weight(int(std::clamp(k, 1.0, 9.0)) * 100);
  }
  std::string text = textForm(*value);
  if (text == "bold" || text == "700" || text == "w700") return QFont::Bold;
  if (text == "w600" || text == "600" || text == "semiBold") return QFont::DemiBold;
  if (text == "w500" || text == "500" || text == "medium") return QFont::Medium;
  return std::nullopt;
}

WidthRule parseWidthRule(const std::optional<QString>& width) {
  if (!width) return NaturalWidth{};
  QString text = width->trimmed();
  if (text.isEmpty() || text == QLatin1String("auto")) return NaturalWidth{};
  if (text == QLatin1String("100%")) return FullWidth{};
  if (text.endsWith(QLatin1String("px"))) text.chop(2);
  bool ok = false;
  double value = text.toDouble(&ok);
  // A negative width would hide the cells: they keep their natural width instead.
  if (!ok || !std::isfinite(value) || value < 0 || value > kMaxStyleLength) return NaturalWidth{};
  return value;
}

}  // namespace tolm
