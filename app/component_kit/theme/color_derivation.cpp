#include "app/component_kit/theme/color_derivation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolm {
namespace {

// Channels scaled to 0..255 in the order alpha, red, green, blue, at Qt's full 16-bit
// precision; dividing by 257 keeps colours made from bytes exact, so halves round as
// the byte arithmetic says.
std::array<double, 4> byteChannels(const QColor& color) {
  const QRgba64 rgba = color.toRgb().rgba64();
  return {rgba.alpha() / 257.0, rgba.red() / 257.0, rgba.green() / 257.0, rgba.blue() / 257.0};
}

int roundedByte(double value) {
  return static_cast<int>(std::clamp(std::round(value), 0.0, 255.0));
}

double clampUnit(double t) { return std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0); }

}  // namespace

QColor mixColors(const QColor& a, const QColor& b, double t) {
  t = clampUnit(t);
  const auto from = byteChannels(a);
  const auto to = byteChannels(b);
  std::array<int, 4> bytes{};
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = roundedByte(from[k] * (1 - t) + to[k] * t);
  }
  return QColor(bytes[1], bytes[2], bytes[3], bytes[0]);
}

QColor desaturateColor(const QColor& color, double t) {
  const auto c = byteChannels(color);
  const int grey = roundedByte(c[1] * 0.299 + c[2] * 0.587 + c[3] * 0.114);
  const int alpha = roundedByte(c[0]);
  return mixColors(color, QColor(grey, grey, grey, alpha), t);
}

QColor withAlpha(const QColor& color, double alpha) {
  QColor result = color.toRgb();
  result.setAlphaF(static_cast<float>(clampUnit(alpha)));
  return result;
}

}  // namespace tolm
