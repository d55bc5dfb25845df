// A single-line text shortened at its end ("My very long devi...") that shows its
// whole text in a hover tip, above or below it, optionally as wide as an enclosing
// area (the device card passes itself).
#pragma once

#include <optional>

#include <QPointer>

#include "app/shared/common/widgets/tip_text.h"

namespace common {

struct TruncatedTextOptions {
  Qt::Alignment alignment = Qt::AlignLeft;
  QWidget* anchor = nullptr;            // the tip takes its left edge and width
  bool showTip = true;                  // offer the tip at all
  std::optional<QString> displayText;   // shown in place of the text, the text in the tip
  double topInset = 0;                  // the window's safe-area insets
  double bottomInset = 0;
};

class TruncatedTextWithTip : public TipText {
 public:
  TruncatedTextWithTip(QString text, TipTextStyle style, TruncatedTextOptions options = {},
                       QWidget* parent = nullptr);

  QString shownText() const override;
  bool isTruncated() const override;
  const TruncatedTextOptions& options() const { return options_; }

 protected:
  TipPlacement placeTip(const QRectF& textRect, QWidget* overlay) const override;
  QString tipKeyPrefix() const override { return QStringLiteral("truncated-tip"); }
  bool offersTip() const override { return options_.showTip; }

 private:
  TruncatedTextOptions options_;
  QPointer<QWidget> anchor_;
};

}  // namespace common
