/*
 * Works out where a hover tip and its arrow go, as plain arithmetic on rectangles and window
 * sizes. Both placement functions first fix the tip's left edge inside the window and then measure
 * the arrow from that edge, so the arrow keeps aiming at the text, within its margins, when the
 * tip is pushed sideways.
 */
#include "app/shared/common/widgets/tip_geometry.h"

#include <algorithm>
#include <cmath>

namespace common {
namespace {

// std::clamp with bounds that the callers guarantee are ordered; the assertion of
// that order lives here so no caller can pass crossed bounds by accident.
double orderedClamp(double value, double low, double high) {
  // The negated form also catches a NaN bound, for which low > high would be false.
  if (!(low <= high)) {
    return low;  // not reached by the callers below; never undefined
  }
  return std::clamp(value, low, high);
}

}  // namespace

double tipLeftEdge(double left, double tipWidth, double windowWidth) {
  // A tip wider than the window gets an upper bound of 0 and so starts at the left edge.
  const double high = std::max(0.0, std::min(windowWidth - tipWidth, windowWidth));
  return orderedClamp(left, 0.0, high);
}

double tipArrowOffset(double pointX, double tipLeft, double tipWidth) {
  if (!std::isfinite(tipWidth) || !std::isfinite(pointX) || !std::isfinite(tipLeft)) return 0;
  if (tipWidth < kTipArrowMinMargin) return (tipWidth - kTipArrowWidth) / 2;
  // On a tip too narrow for the arrow and both margins the first value falls below
  // kTipArrowMinMargin; raising it to that margin keeps the bounds of the next clamp in order.
  const double upper = orderedClamp(tipWidth - (kTipArrowWidth + kTipArrowMinMargin), kTipArrowMinMargin, tipWidth);
  return orderedClamp(pointX - tipLeft - kTipArrowWidth / 2, kTipArrowMinMargin, upper);
}

TipPlacement placeTipUnderText(const QRectF& text, double windowWidth, double tipHeight) {
  const double w = text.width();
  const double left = tipLeftEdge(text.left(), w, windowWidth);
  TipPlacement placement;
  placement.rect = QRectF(left, text.bottom() + kTipGap, w, tipHeight);
  placement.arrowOffset = tipArrowOffset(text.left() + w / 2, left, w);
  return placement;
}

TipPlacement placeTipForText(const QRectF& text, const QRectF& anchor, const TipSpace& space, double tipHeight) {
  const double w = anchor.width();
  const double left = tipLeftEdge(anchor.left(), w, space.windowWidth);
  const double below = text.bottom() + kTipGap;
  const double roomBelow = space.windowHeight - space.bottomInset - below;
  const double above = text.top() - kTipGap;
  const double roomAbove = above - space.topInset;
  TipPlacement placement;
  // Above is chosen only when the tip does not fit below and there is more room above, even if it
  // fits neither: a tip of 60 with 40 below and 50 above goes above, and equal room keeps it
  // below.
  placement.above = tipHeight > roomBelow && roomAbove > roomBelow;
  placement.rect = QRectF(left, placement.above ? above - tipHeight : below, w, tipHeight);
  placement.arrowOffset = tipArrowOffset(text.center().x(), left, w);
  return placement;
}

double tipTextWidth(double tipWidth) {
  // A tip narrower than its two paddings yields 0, not a negative width.
  return tipWidth <= 0 ? 0 : orderedClamp(tipWidth - 2 * kTipPaddingX, 0.0, tipWidth);
}

}  // namespace common
