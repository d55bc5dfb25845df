/*
 * Measures and paints plain text in one style, either as a single elided line or wrapped to the
 * widget's width. Size hints and painting both take their line height from
 * TextStyle::lineBoxHeight, and wrapped text is measured and drawn through the same layOut helper,
 * so the space requested matches the lines drawn. Changing the text or style renews both the
 * geometry and the picture.
 */
#include "app/component_kit/components/mlist_row/styled_text.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace tolm {
namespace {

// Lays `text` out at `width` (wrapping at word boundaries, or anywhere for text
// without spaces such as Chinese) and returns the number of lines.
int layOut(QTextLayout& layout, double width, Qt::Alignment alignment) {
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int count = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A line needs its width before the next one is created, because that decides where the next
    // starts. The minimum of 1 covers a widget with no width yet.
    line.setLineWidth(std::max(1.0, width));
    ++count;
  }
  layout.endLayout();
  return count;
}

}  // namespace

QFont kitFont(double pixelSize, int weight) {
  QFont font = QApplication::font();
  // Qt rejects pixel sizes of zero or less, so tiny or negative sizes become 1; 14.5 rounds to 15.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  return font;
}

double TextStyle::lineBoxHeight() const {
  // Size 14 with multiple 1.5 gives 21. A multiple of zero or less counts as none.
  if (lineHeight && *lineHeight > 0) {
    return fontSize * *lineHeight;
  }
  return QFontMetricsF(font()).height();
}

StyledText::StyledText(QString text, TextStyle style, Lines lines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), lines_(lines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(lines_ == Lines::wrap);
  setSizePolicy(policy);
  // Clicks on the text go to the widget beneath, such as the row that holds the label.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StyledText::setText(QString text) {
  text_ = std::move(text);
  // A new text can change the size hint, so the parent layout has to be told as well as the widget
  // repainted.
  updateGeometry();
  update();
}

void StyledText::setStyle(TextStyle style) {
  style_ = style;
  updateGeometry();
  update();
}

double StyledText::naturalWidth() const {
  return QFontMetricsF(style_.font()).horizontalAdvance(text_);
}

QString StyledText::shownText() const {
  if (lines_ == Lines::wrap) {
    return text_;
  }
  // The cut depends on the current width, so the result can change after a resize.
  return QFontMetricsF(style_.font()).elidedText(text_, Qt::ElideRight, width());
}

int StyledText::lineCount(double width) const {
  if (lines_ == Lines::single) {
    return 1;
  }
  QTextLayout layout(text_, style_.font());
  return std::max(1, layOut(layout, width, style_.alignment));
}

QSize StyledText::sizeHint() const {
  // Rounding up keeps a text 40.2 wide from being elided in a box of 40.
  return {static_cast<int>(std::ceil(naturalWidth())),
          static_cast<int>(std::ceil(style_.lineBoxHeight()))};
}

QSize StyledText::minimumSizeHint() const {
  // Zero width lets a layout squeeze the label below its natural width; the ellipsis then takes
  // over.
  return {0, static_cast<int>(std::ceil(style_.lineBoxHeight()))};
}

int StyledText::heightForWidth(int width) const {
  // The total is rounded, not each line: three lines of 19.6 need 59, not 60.
  return static_cast<int>(std::ceil(lineCount(width) * style_.lineBoxHeight()));
}

void StyledText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(style_.color);
  const QFont font = style_.font();
  painter.setFont(font);
  const double box = style_.lineBoxHeight();
  const QFontMetricsF metrics(font);
  // Extra line-box space is shared evenly above and below the glyphs.
  const double inset = (box - metrics.height()) / 2;
  if (lines_ == Lines::single) {
    const QString shown = shownText();
    const double textWidth = metrics.horizontalAdvance(shown);
    double x = 0;
    if (style_.alignment & Qt::AlignHCenter) {
      x = (width() - textWidth) / 2;
    } else if (style_.alignment & Qt::AlignRight) {
      x = width() - textWidth;
    }
    // Centres the line box in the widget, then adds the inset. With height 30, box 21 and inset 2,
    // the glyphs start at 6.5; drawText wants the baseline, hence the added ascent.
    const double top = (height() - box) / 2 + inset;
    painter.drawText(QPointF(x, top + metrics.ascent()), shown);
    return;
  }
  QTextLayout layout(text_, font);
  layOut(layout, width(), style_.alignment);
  for (int i = 0; i < layout.lineCount(); ++i) {
    QTextLine line = layout.lineAt(i);
    // Replaces the font's own line spacing with the style's: with box 21 and inset 2, the third
    // line starts at 44. Horizontal alignment is already done by the layout, so x stays 0.
    line.setPosition(QPointF(0, i * box + inset));
  }
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace tolm
