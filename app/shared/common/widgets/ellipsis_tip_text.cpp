/*
 * Shortens a value in the middle until it fits its box, and places the tip that shows it whole.
 * The shortening is left to the shared middleEllipsize(), which tries candidates against fits().
 * The tip is lined up with the shortened text, but its height is measured from the whole text.
 */
#include "app/shared/common/widgets/ellipsis_tip_text.h"

#include <algorithm>

#include <QFontMetricsF>

#include "app/shared/common/widgets/text_shortening.h"

namespace common {

EllipsisTipText::EllipsisTipText(QString text, TipTextStyle style, Qt::Alignment alignment, QWidget* parent)
    : TipText(std::move(text), std::move(style), alignment, parent) {}

QString EllipsisTipText::middleEllipsize(double width) const {
  return common::middleEllipsize(text(), [&](const QString& candidate) { return fits(candidate, width); });
}

QString EllipsisTipText::shownText() const { return middleEllipsize(width()); }

bool EllipsisTipText::isTruncated() const { return !text().isEmpty() && !fits(text(), width()); }

TipPlacement EllipsisTipText::placeTip(const QRectF& textRect, QWidget* overlay) const {
  // The tip is as wide as the shown text, which is narrower than the box when the
  // text is aligned to one side.
  const double shownWidth = std::min<double>(QFontMetricsF(textStyle().font).horizontalAdvance(shownText()),
                                             textRect.width());
  QRectF shown = textRect;
  shown.setWidth(shownWidth);
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  // With a box 100 wide and shown text 60 wide, right alignment starts the tip 40 in and centring
  // 20 in; otherwise it stays at the left edge.
  if (horizontal & Qt::AlignRight) {
    shown.moveRight(textRect.right());
  } else if (horizontal & Qt::AlignHCenter) {
    shown.moveLeft(textRect.left() + (textRect.width() - shownWidth) / 2);
  }
  const double height = tipTextHeight(text(), tipTextWidth(shownWidth)) + kTipArrowHeight + 2 * kTipPaddingY;
  return placeTipUnderText(shown, overlay->width(), height);
}

}  // namespace common
