/*
 * Draws a wrapped block of text whose line pitch is set by a multiplier, not by the font's own
 * spacing. Measuring and painting share breakLines and linePixels, so the height reported for a
 * width fits the lines painted at that width. Lines are broken afresh on each call; nothing is
 * cached.
 */
#include "app/component_kit/components/mmodal/mmodal_text.h"

#include <cmath>
#include <vector>

#include <QPainter>
#include <QTextLayout>

#include "app/component_kit/core/accessibility.h"

namespace tolm {
namespace {

// start and length index into the laid-out string; width is the used width, needed for alignment.
struct Line {
  int start;
  int length;
  double width;
};

std::vector<Line> breakLines(const QString& text, const QFont& font, double width) {
  std::vector<Line> lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line is read, since it decides where the line ends. The
    // floor of 1 keeps a zero or negative width usable.
    line.setLineWidth(std::max(1.0, width));
    lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
  }
  layout.endLayout();
  return lines;
}

}  // namespace

MModalText::MModalText(QString text, QFont font, QColor color, double lineHeight, Qt::Alignment alignment,
                       QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), lineHeight_(lineHeight), alignment_(alignment) {
  setFont(font);
  // Painted, so it says its text to assistive tools itself.
  setAccessibleKind(this, AccessibleKind::text);
  setAccessibleName(text_.simplified());
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A 14 pixel font with multiplier 1.5 gives 21. A font sized in points reports a pixel size of -1,
// so its metrics height is used instead.
double MModalText::linePixels() const {
  return font().pixelSize() > 0 ? font().pixelSize() * lineHeight_ : QFontMetricsF(font()).height() * lineHeight_;
}

int MModalText::lineCount(int width) const {
  return static_cast<int>(breakLines(text_, font(), width).size());
}

// Rounded up once, after multiplying: 3 lines of 22.4 make 67.2, hence 68.
int MModalText::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(lineCount(width) * linePixels()));
}

// The preferred size is the text unwrapped on one line.
QSize MModalText::sizeHint() const {
  const double width = QFontMetricsF(font()).horizontalAdvance(text_);
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(linePixels()))};
}

// No minimum width, so a layout may narrow the text and let it wrap.
QSize MModalText::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(linePixels()))}; }

void MModalText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  // With a line of 24, ascent 12 and descent 4, the spare 8 puts 4 above the glyphs and the
  // baseline at y + 16.
  const double line = linePixels();
  double y = 0;
  for (const Line& piece : breakLines(text_, font(), width())) {
    double x = 0;
    if (alignment_ & Qt::AlignHCenter) x = (width() - piece.width) / 2;
    else if (alignment_ & Qt::AlignRight) x = width() - piece.width;
    // The extra leading is split evenly above and below the glyphs.
    const double baseline = y + (line - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), text_.mid(piece.start, piece.length).trimmed());
    y += line;
  }
}

}  // namespace tolm
