#pragma once

#include <QColor>

namespace tolm {

// Blends every channel, alpha included, from `a` toward `b` by `t` (clamped to 0..1);
// each channel is rounded to a byte, halves away from zero.
QColor mixColors(const QColor& a, const QColor& b, double t);

// Blends `color` toward its own luma grey (same alpha) by `t`.
QColor desaturateColor(const QColor& color, double t);

// `color` with its alpha replaced by `alpha` clamped to 0..1.
QColor withAlpha(const QColor& color, double alpha);

}  // namespace tolm
