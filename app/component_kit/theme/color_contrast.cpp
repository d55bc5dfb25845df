/*
 * Blends translucent colours and measures the contrast of two colours from their relative
 * luminance. contrastRatio ignores alpha, so a translucent colour has to be flattened with
 * compositeOver before it is measured.
 */
#include "app/component_kit/theme/color_contrast.h"

#include <algorithm>
#include <cmath>

namespace tolm {
namespace {

// Undoes the sRGB transfer curve, because the weights in luminance() apply to linear light.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

}  // namespace

QColor compositeOver(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  const double b = under.alphaF() * (1 - a);
  const double out = a + b;
  // With both colours fully transparent, mix would divide by zero.
  if (out <= 0) return QColor(0, 0, 0, 0);
  const auto mix = [&](double top, double bottom) { return (top * a + bottom * b) / out; };
  return QColor::fromRgbF(static_cast<float>(mix(over.redF(), under.redF())),
                          static_cast<float>(mix(over.greenF(), under.greenF())),
                          static_cast<float>(mix(over.blueF(), under.blueF())), static_cast<float>(out));
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace tolm
