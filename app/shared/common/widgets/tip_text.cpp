/*
 * Draws a single line of text and keeps at most one hover tip for it. Pointer entry leads to
 * showTip, which has the subclass's placeTip choose the rectangle and builds the tip on the
 * top-level window. Leaving, scrolling and destruction lead to removeTip. Changes to text, style
 * or size end in refreshTipState, which can take a tip away but does not open one.
 */
#include "app/shared/common/widgets/tip_text.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

#include "app/component_kit/core/accessibility.h"

namespace common {

TipText::TipText(QString text, TipTextStyle style, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), alignment_(alignment) {
  // Painted, so it tells assistive tools its whole text itself.
  tolm::setAccessibleKind(this, tolm::AccessibleKind::text);
  // Line breaks and runs of spaces collapse to single spaces, so the spoken name is one line like
  // the painted text.
  setAccessibleName(text_.simplified());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMouseTracking(true);
}

// The tip is built on the window, not on this widget, so it would otherwise stay behind. removeTip
// calls no virtual method, which matters because the subclass part is already gone here.
TipText::~TipText() { removeTip(); }

void TipText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_.simplified());
  updateGeometry();
  update();
  refreshTipState();
}

void TipText::setTextStyle(const TipTextStyle& style) {
  style_ = style;
  updateGeometry();
  update();
  refreshTipState();
}

bool TipText::fits(const QString& candidate, double width) const {
  return QFontMetricsF(style_.font).horizontalAdvance(candidate) <= width;
}

int TipText::lineHeightPixels() const {
  if (style_.lineHeight > 0) return static_cast<int>(std::ceil(style_.lineHeight));
  return static_cast<int>(std::ceil(QFontMetricsF(style_.font).height()));
}

QSize TipText::sizeHint() const {
  // Rounded up so that a text given its hinted width passes fits(): an advance of 80.3 asks for
  // 81, while 80 would shorten it.
  return {static_cast<int>(std::ceil(QFontMetricsF(style_.font).horizontalAdvance(text_))), lineHeightPixels()};
}

// A zero minimum width lets a layout squeeze the text, and shortening starts from there.
QSize TipText::minimumSizeHint() const { return {0, lineHeightPixels()}; }

void TipText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setFont(style_.font);
  painter.setPen(style_.color);
  // Vertical bits in alignment_ are dropped, so they cannot clash with AlignVCenter below.
  const Qt::Alignment horizontal = alignment_ & Qt::AlignHorizontal_Mask;
  const int flags = static_cast<int>(horizontal) | Qt::AlignVCenter | Qt::TextSingleLine;
  painter.drawText(QRectF(rect()), flags, shownText());
}

void TipText::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (offersTip() && isTruncated()) showTip();
}

void TipText::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  removeTip();
}

void TipText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refreshTipState();
}

void TipText::refreshTipState() {
  if (tip_ && !(offersTip() && isTruncated())) removeTip();
}

QRectF TipText::rectInWindow(const QWidget* widget) const {
  // mapTo needs `top` to be an ancestor of `widget`, or the widget itself, so callers may pass
  // only widgets of this text's window.
  const QWidget* top = window();
  return QRectF(QPointF(widget->mapTo(top, QPoint(0, 0))), QSizeF(widget->size()));
}

bool TipText::showTip() {
  if (tip_) return true;
  QWidget* overlay = window();
  const bool laidOut = isVisible() && width() > 0 && height() > 0;
  // `overlay == this` means the text is itself the window, with nothing around it to hold a tip.
  if (text_.trimmed().isEmpty() || overlay == this || !laidOut) return false;
  const TipPlacement placement = placeTip(rectInWindow(this), overlay);
  auto* tip = new HoverTip(text_, placement.above ? TipArrowDirection::down : TipArrowDirection::up,
                           placement.arrowOffset, tipKeyPrefix(), overlay);
  // Rounds outwards, so a fractional edge is not cut off: 10.4 to 30.4 becomes 10 to 31.
  tip->setGeometry(placement.rect.toAlignedRect());
  tip->raise();
  tip->show();
  tip_ = tip;
  listenToScrolling();
  return true;
}

void TipText::listenToScrolling() {
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    // A scroll area's viewport fails this cast and is passed over; the walk stops at the first
    // real area, so scrolling an outer one does not remove the tip.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
      for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        scrollConnections_.push_back(connect(bar, &QScrollBar::valueChanged, this, [this] { removeTip(); }));
      }
      return;
    }
  }
}

void TipText::removeTip() {
  // Dropped with the tip, or repeated hovers would pile up connections to the same scroll bars.
  for (const auto& connection : scrollConnections_) disconnect(connection);
  scrollConnections_.clear();
  // The tip takes no input, so it is never inside one of its own calls here.
  delete tip_.data();
  tip_ = nullptr;
}

}  // namespace common
