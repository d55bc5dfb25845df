#pragma once

#include <QColor>

namespace tolm {

// `over` painted on `under` (both may be translucent; the result is opaque when
// `under` is).
QColor compositeOver(const QColor& over, const QColor& under);

// WCAG contrast ratio of two opaque colours, 1 (none) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// Contrast a body text needs to read (WCAG AA).
inline constexpr double kReadableContrast = 4.5;

}  // namespace tolm
