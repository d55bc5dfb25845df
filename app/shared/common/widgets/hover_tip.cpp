/*
 * Lays out, measures and paints the tip of a shortened text. layOutTipText() does the line
 * breaking for both tipTextHeight() and TipBubble, so the height a caller reserves agrees with the
 * lines painted as long as both use the same text and width. HoverTip builds the arrow and the
 * bubble in one shared colour and places them when it is resized.
 */
#include "app/shared/common/widgets/hover_tip.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/widgets/graphemes.h"
#include "app/shared/common/widgets/tip_geometry.h"

namespace common {
namespace {

struct TipLines {
  QStringList lines;
  double height = 0;
};

// Rounded to whole pixels so that lines sit on the pixel grid: a 14 px font gives 14 * 1.3 = 18.2,
// so 18, and five lines take 90.
double lineAdvance() { return std::round(tipFont().pixelSize() * kTipLineHeight); }

TipLines layOutTipText(const QString& text, double width) {
  TipLines out;
  // Nothing to lay out gives no lines and a height of 0.
  if (text.isEmpty() || width <= 0) {
    return out;
  }
  QTextLayout layout(text, tipFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lastStart = 0;
  bool cut = false;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    // In a tip narrower than one character a break may leave a line holding only
    // the zero-width space; it would show as an empty line.
    if (QString(part).remove(QChar(0x200B)).isEmpty()) continue;
    // Tested before adding, so a text of exactly kTipMaxLines lines is not marked as cut; it takes
    // one more visible line to set the flag.
    if (out.lines.size() == kTipMaxLines) {
      cut = true;
      break;
    }
    out.lines.push_back(part);
    lastStart = line.textStart();
  }
  layout.endLayout();
  if (cut) {
    const QFontMetricsF metrics(tipFont());
    // Elides everything from the start of the last kept line to the end of the text. That line
    // alone already fits the width, so eliding just it would add no ellipsis.
    out.lines.back() = metrics.elidedText(text.mid(lastStart), Qt::ElideRight, width);
  }
  out.height = out.lines.size() * lineAdvance();
  return out;
}

}  // namespace

QColor tipBackgroundColor() {
  // The overlay colour at 50 % as it looks over the default background, laid down
  // opaque: text under the tip must not show through it.
  static const QColor color = [] {
    const QColor overlay = tolm::TolmTheme::colorBg.overlay();
    const QColor ground = tolm::TolmTheme::colorBg.bgDefault();
    // Averages two channels with halves rounded up: 0 over 255 gives (0 + 255 + 1) / 2 = 128.
    auto mix = [](int over, int under) { return (over + under + 1) / 2; };
    return QColor(mix(overlay.red(), ground.red()), mix(overlay.green(), ground.green()),
                  mix(overlay.blue(), ground.blue()));
  }();
  return color;
}

QFont tipFont() {
  QFont font;
  font.setPixelSize(static_cast<int>(tolm::TolmTheme::fontSize.bodyText()));
  font.setWeight(QFont::Normal);
  return font;
}

double tipTextHeight(const QString& text, double width) {
  return layOutTipText(text, width).height;
}

TipBubble::TipBubble(QString text, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Laid out again on each call from the current width, so the lines follow a resize without any
// cached state.
QStringList TipBubble::shownLines() const { return layOutTipText(text_, tipTextWidth(width())).lines; }

void TipBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kTipRadius, kTipRadius);
  painter.fillPath(shape, color_);
  painter.setFont(tipFont());
  painter.setPen(tolm::TolmTheme::colorFg.inverse());
  const double advance = lineAdvance();
  double y = kTipPaddingY;
  for (const QString& line : shownLines()) {
    painter.drawText(QRectF(kTipPaddingX, y, tipTextWidth(width()), advance), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += advance;
  }
}

HoverTip::HoverTip(const QString& text, TipArrowDirection direction, double arrowOffset, const QString& keyPrefix,
                   QWidget* overlay)
    : QWidget(overlay), arrowOffset_(arrowOffset) {
  setObjectName(keyPrefix);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  arrow_ = new TipArrowPainter(tipBackgroundColor(), direction, this);
  arrow_->setObjectName(keyPrefix + "-arrow");
  bubble_ = new TipBubble(text, tipBackgroundColor(), this);
  bubble_->setObjectName(keyPrefix + "-bubble");
  // Screen readers get the whole text even when the painted lines are cut.
  bubble_->setAccessibleName(text);
}

// The arrow takes a strip of kTipArrowHeight at the top when it points up and at the bottom
// otherwise; the bubble fills the rest. The bubble's height is held at 0 or more for a tip lower
// than the arrow.
void HoverTip::resizeEvent(QResizeEvent*) {
  const int arrowHeight = static_cast<int>(kTipArrowHeight);
  const int offset = static_cast<int>(std::lround(arrowOffset_));
  if (direction() == TipArrowDirection::up) {
    arrow_->move(offset, 0);
    bubble_->setGeometry(0, arrowHeight, width(), std::max(0, height() - arrowHeight));
  } else {
    bubble_->setGeometry(0, 0, width(), std::max(0, height() - arrowHeight));
    arrow_->move(offset, height() - arrowHeight);
  }
}

}  // namespace common
