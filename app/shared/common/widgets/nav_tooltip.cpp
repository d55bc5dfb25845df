/*
 * Sizes, places and paints a small label whose widget is larger than the visible box by a shadow
 * margin on every side. sizeHint, placeAbove and paintEvent must all allow for that same margin
 * and use the same font, or the text, the box and the position drift apart.
 */
#include "app/shared/common/widgets/nav_tooltip.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/component_kit/theme/tolm_semantic_theme.h"

namespace common {
namespace {

constexpr int kShadow = 4;    // room round the label for its shadow
constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kGap = 4;       // between the tooltip and its item

QFont tooltipFont() {
  QFont font;
  font.setPixelSize(static_cast<int>(tolm::TolmTheme::fontSize.caption()));
  return font;
}

}  // namespace

NavTooltip::NavTooltip(const QString& text, QWidget* overlay) : QWidget(overlay), text_(text) {
  setObjectName("home-nav-tooltip");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(sizeHint());
}

QSize NavTooltip::sizeHint() const {
  const QFontMetrics metrics(tooltipFont());
  return {metrics.horizontalAdvance(text_) + 2 * kPadX + 2 * kShadow, metrics.height() + 2 * kPadY + 2 * kShadow};
}

void NavTooltip::placeAbove(const QRect& target) {
  // The size comes first, because both coordinates below are worked out from width() and height().
  resize(sizeHint());
  const QWidget* overlay = parentWidget();
  // An overlay narrower than the tooltip would make this bound negative; zero keeps the bounds of
  // std::clamp in order and pins the tooltip to the left edge.
  const int maxX = overlay ? std::max(0, overlay->width() - width()) : 0;
  const int x = std::clamp(target.center().x() - width() / 2, 0, maxX);
  // The widget's bottom edge includes the shadow margin, so kShadow is added back to leave kGap
  // between the visible label and the item: for a target top of 100 and a height of 30, y is 70
  // and the label ends at 96.
  const int y = std::max(0, target.top() - kGap - height() + kShadow);
  move(x, y);
}

void NavTooltip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF label = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  const double radius = tolm::TolmTheme::radius.small();
  // A light shadow: a few widening, fading outlines under the label.
  for (int i = kShadow; i >= 1; --i) {
    // The fills overlap, so the shade is darkest beside the label, where all of them add up. Each
    // is shifted down by 1, which makes the shadow heavier below than above.
    QPainterPath halo;
    halo.addRoundedRect(label.adjusted(-i, -i + 1, i, i + 1), radius + i, radius + i);
    painter.fillPath(halo, QColor(0, 0, 0, 6));
  }
  QPainterPath shape;
  shape.addRoundedRect(label, radius, radius);
  painter.fillPath(shape, tolm::TolmTheme::colorFg.inverse());
  painter.setFont(tooltipFont());
  painter.setPen(tolm::TolmTheme::colorFg.defaultValue());
  painter.drawText(label, Qt::AlignCenter, text_);
}

}  // namespace common
