/*
 * Lays out a dotted text for a given width and paints the result. The widget's layoutFor first
 * tries a single line and otherwise wraps at dots; both the height calculation and the painting
 * use it, so they agree on the lines for a given width. The free functions receive the measuring
 * as a parameter and so need neither a widget nor a font.
 */
#include "app/shared/modules/more_settings/centered_left_wrapped_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

namespace {
// A text 100 wide stays on one line from a width of 108. At 107 it is wrapped, with a limit of 107
// - 12 = 95 for each line.
constexpr double kSingleLineSlack = 8;
constexpr double kSideRoom = 12;

bool unbounded(double width) { return !std::isfinite(width) || !(width > 0); }
}  // namespace

bool canRenderSingleLine(const QString& text, double width, const MeasureLineWidth& measure) {
  if (unbounded(width)) return true;
  return measure(text) + kSingleLineSlack <= width;
}

// Fills lines greedily. With 10 per character and a limit of 40, "a.bb.cc" keeps "a.bb" at exactly
// 40; adding ".cc" would make 70, so the result is "a.bb" and ".cc".
QStringList splitByDot(const QString& text, double limit, const MeasureLineWidth& measure) {
  // A width below the side room gives a negative limit, and the text then stays whole. A NaN limit
  // passes this test, but no comparison with it is true, so nothing breaks either.
  if (!std::isnan(limit) && limit <= 0) return {text};
  const QStringList pieces = text.split(u'.');
  if (pieces.size() < 2) return {text};
  QStringList lines;
  QString current;
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    const QString segment = i == 0 ? pieces[i] : QStringLiteral(".") + pieces[i];
    const QString candidate = current + segment;
    // The check for an empty line keeps an overlong first piece from pushing a blank line ahead of
    // it.
    if (!current.isEmpty() && measure(candidate) > limit) {
      lines << current;
      current = segment;
    } else {
      current = candidate;
    }
  }
  if (!current.isEmpty()) lines << current;
  return lines;
}

CenteredLeftWrappedTextLayout resolveWrappedTextLayout(const QString& text, double width,
                                                       const MeasureLineWidth& measure) {
  if (unbounded(width)) return {.lines = {text}, .width = width};
  CenteredLeftWrappedTextLayout layout;
  layout.lines = splitByDot(text, width - kSideRoom, measure);
  if (layout.lines.isEmpty()) return layout;
  double widest = 0;
  for (const QString& line : layout.lines) widest = std::max(widest, measure(line));
  // A widest line of 80.3 gives 92.3, rounded up to 93. The clamp needs a width above 0, which the
  // early return ensures.
  layout.width = std::ceil(std::clamp(widest + kSideRoom, 0.0, width));
  return layout;
}

CenteredLeftWrappedText::CenteredLeftWrappedText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

double CenteredLeftWrappedText::measure(const QString& line) const {
  return QFontMetricsF(font_).horizontalAdvance(line);
}

CenteredLeftWrappedTextLayout CenteredLeftWrappedText::layoutFor(double width) const {
  const MeasureLineWidth measureLine = [this](const QString& line) { return measure(line); };
  if (canRenderSingleLine(text_, width, measureLine)) return {.lines = {text_}, .width = measure(text_)};
  return resolveWrappedTextLayout(text_, width, measureLine);
}

int CenteredLeftWrappedText::heightForWidth(int width) const {
  const qsizetype lines = std::max<qsizetype>(1, layoutFor(width).lines.size());
  return static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing() * static_cast<double>(lines)));
}

QSize CenteredLeftWrappedText::sizeHint() const {
  return {static_cast<int>(std::ceil(measure(text_))), heightForWidth(static_cast<int>(std::ceil(measure(text_))))};
}

// A minimum width of 0 lets a layout squeeze the widget below its text width, which is when
// wrapping starts.
QSize CenteredLeftWrappedText::minimumSizeHint() const { return {0, QFontMetricsF(font_).height() > 0 ? 1 : 0}; }

void CenteredLeftWrappedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_);
  const QFontMetricsF metrics(font_);
  const CenteredLeftWrappedTextLayout layout = layoutFor(width());
  // One line is centred and may run past the edges; a block is centred as a whole.
  const double blockLeft = (width() - layout.width) / 2;
  // drawText expects the baseline, so the first line starts one ascent down plus half the leading.
  // A line spacing of 20 and a height of 16 add 2.
  double y = metrics.ascent() + std::max(0.0, metrics.lineSpacing() - metrics.height()) / 2;
  for (const QString& line : layout.lines) {
    painter.drawText(QPointF(blockLeft, y), line);
    y += metrics.lineSpacing();
  }
}

}  // namespace app
