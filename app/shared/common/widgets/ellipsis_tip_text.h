// A single-line value shortened in the middle ("Zhang...@example.com") that shows its
// whole text in a hover tip under it. Used at the right end of settings rows.
#pragma once

#include "app/shared/common/widgets/tip_text.h"

namespace common {

class EllipsisTipText : public TipText {
 public:
  EllipsisTipText(QString text, TipTextStyle style, Qt::Alignment alignment = Qt::AlignRight,
                  QWidget* parent = nullptr);

  // The middle-shortened text for `width` (whole when it fits).
  QString middleEllipsize(double width) const;
  QString shownText() const override;
  bool isTruncated() const override;

 protected:
  TipPlacement placeTip(const QRectF& textRect, QWidget* overlay) const override;
  QString tipKeyPrefix() const override { return QStringLiteral("ellipsis-tip"); }
};

}  // namespace common
