// The part shared by the two single-line texts that shorten and show their whole
// text in a hover tip: drawing the shown text, the fit test, and the tip's life
// (shown on pointer enter while shortened; removed on leave, on a scroll of the
// nearest scroll area, when the text stops being shortened, and with the text).
#pragma once

#include <vector>

#include <QColor>
#include <QFont>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "app/shared/common/widgets/hover_tip.h"
#include "app/shared/common/widgets/tip_geometry.h"

namespace common {

struct TipTextStyle {
  QFont font;
  QColor color;
  double lineHeight = 0;  // pixels; 0: the font's own line height
};

class TipText : public QWidget {
 public:
  ~TipText() override;

  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setTextStyle(const TipTextStyle& style);
  const TipTextStyle& textStyle() const { return style_; }
  Qt::Alignment alignment() const { return alignment_; }

  // The whole text fits in `width` (laid out on one line, no scaling).
  bool fits(const QString& candidate, double width) const;
  // What is drawn at the current width.
  virtual QString shownText() const = 0;
  // The text does not fit (or, for a display text, differs from the text).
  virtual bool isTruncated() const = 0;

  // Shows the tip now when allowed: no tip yet, the text not blank, in a window and
  // laid out. Answers whether a tip is shown afterwards.
  bool showTip();
  void removeTip();
  HoverTip* tip() const { return tip_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  TipText(QString text, TipTextStyle style, Qt::Alignment alignment, QWidget* parent);

  // Where the tip goes, in window coordinates; `textRect` is this text's rectangle.
  virtual TipPlacement placeTip(const QRectF& textRect, QWidget* overlay) const = 0;
  virtual QString tipKeyPrefix() const = 0;
  virtual bool offersTip() const { return true; }

  QRectF rectInWindow(const QWidget* widget) const;
  int lineHeightPixels() const;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Called after the text or its width changed.
  void refreshTipState();

 private:
  void listenToScrolling();

  QString text_;
  TipTextStyle style_;
  Qt::Alignment alignment_;
  QPointer<HoverTip> tip_;
  std::vector<QMetaObject::Connection> scrollConnections_;
};

}  // namespace common
