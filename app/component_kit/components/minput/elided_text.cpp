/*
 * Draws text on a limited number of lines and elides what does not fit. One routine breaks the
 * text for a given width, and painting, height-for-width and the resize check all use it, so the
 * measured height matches the painted lines.
 */
#include "app/component_kit/components/minput/elided_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <cmath>

namespace tolm {

ElidedText::ElidedText(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts call heightForWidth() only when the size policy announces it.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

void ElidedText::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ElidedText::setFontStyle(const QFont& font, double lineHeight) {
  setFont(font);
  lineHeight_ = lineHeight;
  updateGeometry();
  update();
}

void ElidedText::setMaxLines(int maxLines) {
  // At least 1, because shownLines() compares its count with maxLines_ - 1; a limit of 0 would
  // never match and so never stop the wrapping.
  maxLines_ = std::max(1, maxLines);
  updateGeometry();
  update();
}

void ElidedText::setSingleLine(bool singleLine) {
  singleLine_ = singleLine;
  QSizePolicy policy = sizePolicy();
  // A single line is equally high at every width.
  policy.setHeightForWidth(!singleLine);
  setSizePolicy(policy);
  updateGeometry();
}

double ElidedText::lineStep() const {
  QFontMetricsF metrics(font());
  // A pixel size of 16 with factor 1.5 gives 24. A font set in points reports a pixel size of -1,
  // so its metrics height is used instead.
  if (lineHeight_ > 0) return font().pixelSize() > 0 ? font().pixelSize() * lineHeight_ : metrics.height() * lineHeight_;
  return metrics.lineSpacing();
}

QStringList ElidedText::shownLines(int width) const {
  QFontMetricsF metrics(font());
  if (text_.isEmpty()) return {};
  if (singleLine_ || width <= 0) return {metrics.elidedText(text_, Qt::ElideRight, std::max(width, 0))};
  QStringList lines;
  QTextLayout layout(text_, font());
  QTextOption option;
  // Breaks inside a word only when the word alone is too wide for the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // With a limit of 2, the first line is added as wrapped and the second takes everything after
    // it; elidedText() leaves that unchanged if it fits.
    if (int(lines.size()) == maxLines_ - 1) {
      // The last allowed line takes the rest of the text, elided.
      lines << metrics.elidedText(text_.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    // Trimming drops the space left at the wrap point.
    lines << text_.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QSize ElidedText::sizeHint() const {
  QFontMetricsF metrics(font());
  int width = int(std::ceil(metrics.horizontalAdvance(text_)));
  // Once laid out, the hint carries the lines wrapped at the current width, so that
  // layouts that ask only for size hints still leave room for every line.
  int height = singleLine_ || this->width() <= 0 ? int(std::ceil(lineStep())) : heightForWidth(this->width());
  return QSize(width, height);
}

void ElidedText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only a different line count changes the height, so other resizes cause no new layout pass.
  // Before the first resize the old width is -1, for which shownLines() gives one line at most.
  if (!singleLine_ && shownLines(width()).size() != shownLines(event->oldSize().width()).size()) updateGeometry();
}

// The width may shrink to zero, since the text elides.
QSize ElidedText::minimumSizeHint() const { return QSize(0, int(std::ceil(lineStep()))); }

int ElidedText::heightForWidth(int width) const {
  // Empty text still takes the height of one line.
  qsizetype lines = std::max<qsizetype>(1, shownLines(width).size());
  return int(std::ceil(lineStep() * lines));
}

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(color_);
  QStringList lines = shownLines(width());
  double step = lineStep();
  QFontMetricsF metrics(font());
  // Leading split evenly above and below each line.
  double top = singleLine_ ? (height() - step) / 2 : 0;
  for (const QString& line : lines) {
    // With a step of 24, a font height of 18 and an ascent of 14, the baseline lies 3 + 14 = 17
    // below the line's top.
    double baseline = top + (step - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(0, baseline), line);
    top += step;
  }
}

}  // namespace tolm
