// The hover tip of a shortened text: a dark bubble holding the whole text (up to five
// lines) with an arrow pointing at the text. It lives in the window as an overlay
// child and never takes the pointer.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "app/shared/common/widgets/tip_arrow_painter.h"

namespace common {

// The overlay token at 50 % opacity over the default background, opaque; worked out
// once for the process.
QColor tipBackgroundColor();
// White, body size 14, weight 400.
QFont tipFont();
inline constexpr double kTipLineHeight = 1.3;

// Height of the tip's text laid out at `width`, at most five lines.
double tipTextHeight(const QString& text, double width);

class TipBubble : public QWidget {
 public:
  TipBubble(QString text, QColor color, QWidget* parent = nullptr);
  const QString& text() const { return text_; }  // with the zero-width spaces
  // Lines shown, the last one ending in "…" when the text was cut.
  QStringList shownLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor color_;
};

class HoverTip : public QWidget {
 public:
  // `text` is the whole text; the tip inserts the zero-width spaces itself. The
  // object names of the parts carry `keyPrefix` ("ellipsis-tip" gives
  // "ellipsis-tip-arrow", "ellipsis-tip-bubble", "ellipsis-tip-text").
  HoverTip(const QString& text, TipArrowDirection direction, double arrowOffset, const QString& keyPrefix,
           QWidget* overlay);

  TipArrowDirection direction() const { return arrow_->direction(); }
  double arrowOffset() const { return arrowOffset_; }
  TipArrowPainter* arrow() const { return arrow_; }
  TipBubble* bubble() const { return bubble_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  TipArrowPainter* arrow_;
  TipBubble* bubble_;
  double arrowOffset_;
};

}  // namespace common
