/*
 * Measures, hit-tests and paints a policy sentence with coloured link runs. No layout is kept:
 * each query that needs one builds a fresh QTextLayout in layOut, with every line on a grid of
 * lineBoxHeight() steps. Hit testing and link bounds rely on that same grid, so they match the
 * painted text only when given the same width and single-line flag as paint().
 */
#include "app/component_kit/components/mpolicy_row/policy_text_layout.h"

#include <cmath>
#include <limits>
#include <memory>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "app/component_kit/components/mlist_row/styled_text.h"

namespace tolm {

struct PolicyTextLayout::Laid {
  // Held by pointer because a QTextLayout can't be copied, and Laid is returned by value.
  std::unique_ptr<QTextLayout> layout;
};

PolicyTextLayout::PolicyTextLayout(QString text, std::vector<PolicySpan> spans, double fontSize, QColor textColor,
                                   QColor linkColor)
    : text_(std::move(text)), spans_(std::move(spans)), fontSize_(fontSize), textColor_(textColor),
      linkColor_(linkColor) {}

PolicyTextLayout::Laid PolicyTextLayout::layOut(double width, bool singleLine) const {
  const QFont font = kitFont(fontSize_, 400);
  auto layout = std::make_unique<QTextLayout>(text_, font);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const PolicySpan& span : spans_) {
    QTextLayout::FormatRange range;
    range.start = span.start;
    range.length = span.end - span.start;
    range.format.setForeground(span.policyIndex >= 0 ? linkColor_ : textColor_);
    formats.push_back(range);
  }
  layout->setFormats(formats);
  const double box = lineBoxHeight();
  // Centres the font's own height in the line box: a box of 27 with a font height of 23 moves the
  // text down by 2. The inset is negative when the font is taller than the box.
  const double inset = (box - QFontMetricsF(font).height()) / 2;
  // The huge width stands for "no limit"; the floor of 1 keeps a zero or negative width from
  // reaching the line breaker.
  const double lineWidth = singleLine || !std::isfinite(width) ? 1e7 : std::max(1.0, width);
  layout->beginLayout();
  int index = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(lineWidth);
    line.setPosition(QPointF(0, index * box + inset));
    ++index;
  }
  layout->endLayout();
  return Laid{std::move(layout)};
}

double PolicyTextLayout::naturalWidth() const {
  const Laid laid = layOut(std::numeric_limits<double>::infinity(), true);
  return laid.layout->lineCount() > 0 ? laid.layout->lineAt(0).naturalTextWidth() : 0;
}

int PolicyTextLayout::lineCount(double width) const { return layOut(width, false).layout->lineCount(); }

double PolicyTextLayout::firstLineHeight(double width) const {
  return lineCount(width) > 0 ? lineBoxHeight() : 0;
}

// Text that already fits counts as single-line, with or without spaces. Otherwise a single space
// is enough to let it wrap.
bool PolicyTextLayout::shouldKeepOnSingleLine(double width) const {
  if (!std::isfinite(width) || width <= 0) return false;
  const int lines = lineCount(width);
  if (lines <= 1) return true;
  for (const QChar c : text_) {
    if (c.isSpace()) return false;
  }
  const double natural = naturalWidth();
  // With a natural width of 200, a width of 170 gives 0.85 and stays on one line; 160 gives 0.8
  // and wraps.
  return lines <= 2 && natural > 0 && width / natural >= 0.82;
}

std::optional<int> PolicyTextLayout::positionAt(QPointF point, double width, bool singleLine) const {
  const Laid laid = layOut(width, singleLine);
  const double box = lineBoxHeight();
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    // Line boxes are half-open, so a point on the border between two lines belongs to the lower
    // one.
    if (point.y() < i * box || point.y() >= (i + 1) * box) continue;
    if (point.x() < line.x() || point.x() > line.x() + line.naturalTextWidth()) return std::nullopt;
    // CursorOnCharacter gives the character under the point; rounding to the nearest gap between
    // characters could report the one after it.
    return line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
  }
  return std::nullopt;
}

int PolicyTextLayout::linkAt(QPointF point, double width, bool singleLine) const {
  const std::optional<int> position = positionAt(point, width, singleLine);
  if (!position) return -1;
  for (const PolicySpan& span : spans_) {
    // The end is exclusive: the position just after a link belongs to the next run.
    if (span.policyIndex >= 0 && *position >= span.start && *position < span.end) return span.policyIndex;
  }
  return -1;
}

std::optional<QRectF> PolicyTextLayout::linkBounds(int policyIndex, double width, bool singleLine) const {
  const Laid laid = layOut(width, singleLine);
  const double box = lineBoxHeight();
  for (const PolicySpan& span : spans_) {
    if (span.policyIndex != policyIndex) continue;
    const QTextLine line = laid.layout->lineForTextPosition(span.start);
    if (!line.isValid()) return std::nullopt;
    const double x0 = line.cursorToX(span.start);
    const int lineEnd = line.textStart() + line.textLength();
    // Cuts the link off where its first line ends: a link at 10 to 20 on a line ending at 15
    // yields the box of 10 to 15.
    const double x1 = line.cursorToX(std::min(span.end, lineEnd));
    return QRectF(x0, line.lineNumber() * box, x1 - x0, box);
  }
  return std::nullopt;
}

void PolicyTextLayout::paint(QPainter& painter, double width, bool singleLine) const {
  const Laid laid = layOut(width, singleLine);
  painter.save();
  painter.setPen(textColor_);
  laid.layout->draw(&painter, QPointF(0, 0));
  painter.restore();
}

}  // namespace tolm
