/*
 * Shortens a text, or its display text, at the end and places the tip that shows it whole. Fitting
 * is measured again at the current width on each call, with no cached result to renew after a
 * resize.
 */
#include "app/shared/common/widgets/truncated_text_with_tip.h"

#include "app/shared/common/widgets/text_shortening.h"

namespace common {

// anchor_ guards the same widget as options_.anchor, but turns null when that widget is destroyed,
// so placeTip reads anchor_.
TruncatedTextWithTip::TruncatedTextWithTip(QString text, TipTextStyle style, TruncatedTextOptions options,
                                           QWidget* parent)
    : TipText(std::move(text), std::move(style), options.alignment, parent),
      options_(std::move(options)),
      anchor_(options_.anchor) {}

QString TruncatedTextWithTip::shownText() const {
  const QString& source = options_.displayText ? *options_.displayText : text();
  const double available = width();
  return endEllipsize(source, [&](const QString& candidate) { return fits(candidate, available); });
}

bool TruncatedTextWithTip::isTruncated() const {
  // A differing display text counts as shortened even where it fits, since the full text then
  // appears only in the tip.
  if (options_.displayText && *options_.displayText != text()) return true;
  return !text().isEmpty() && !fits(text(), width());
}

TipPlacement TruncatedTextWithTip::placeTip(const QRectF& textRect, QWidget* overlay) const {
  // rectInWindow can map only widgets of this window; a hidden, destroyed or foreign anchor gives
  // way to the text's own rectangle.
  const bool anchorLaidOut = anchor_ && anchor_->isVisible() && anchor_->window() == overlay;
  const QRectF anchorRect = anchorLaidOut ? rectInWindow(anchor_) : textRect;
  // With an anchor 232 wide the text is laid out at 200; if that takes 40 in height, the tip is 40
  // + 8 + 24 = 72 high.
  const double height =
      tipTextHeight(text(), tipTextWidth(anchorRect.width())) + kTipArrowHeight + 2 * kTipPaddingY;
  const TipSpace space{.windowWidth = static_cast<double>(overlay->width()),
                       .windowHeight = static_cast<double>(overlay->height()),
                       .topInset = options_.topInset,
                       .bottomInset = options_.bottomInset};
  return placeTipForText(textRect, anchorRect, space, height);
}

}  // namespace common
