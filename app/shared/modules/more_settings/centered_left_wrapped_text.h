// The manager host in the address tip: one centred line when it fits, otherwise
// lines broken only in front of a dot (each later line starts with its dot), drawn
// as a block centred in the space offered and left-aligned inside it.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace app {

// The width of a text laid out on one line, without a limit.
using MeasureLineWidth = std::function<double(const QString&)>;

struct CenteredLeftWrappedTextLayout {
  QStringList lines;
  double width = 0;
};

// True for a width that is infinite, not a number or not above 0, else when the
// whole text plus 8 fits in it.
bool canRenderSingleLine(const QString& text, double width, const MeasureLineWidth& measure);
// Lines no wider than `limit` where a break in front of a dot allows it; a piece
// wider than the limit stays whole on its own line.
QStringList splitByDot(const QString& text, double limit, const MeasureLineWidth& measure);
// The lines for `width` (12 of it kept as side room) and the block's width.
CenteredLeftWrappedTextLayout resolveWrappedTextLayout(const QString& text, double width,
                                                       const MeasureLineWidth& measure);

class CenteredLeftWrappedText : public QWidget {
 public:
  CenteredLeftWrappedText(QString text, QFont font, QColor color, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  // What is drawn at `width`: one line, or the wrapped lines.
  CenteredLeftWrappedTextLayout layoutFor(double width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double measure(const QString& line) const;

  QString text_;
  QFont font_;
  QColor color_;
};

}  // namespace app
