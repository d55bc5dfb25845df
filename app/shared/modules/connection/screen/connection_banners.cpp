/*
 * Paints the two banner strips, each a filled background with an icon and one line of caption text
 * centred as a group. The shared base owns the background colour: a theme or palette change
 * animates it, and each animation step repaints the strip, whose paint routine reads the colour of
 * that moment. The reconnecting strip leaves its icon to a small child widget that turns by
 * itself, while the unhealthy strip draws a pixmap.
 */
#include "app/shared/modules/connection/screen/connection_banners.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "app/kit/clock_animation.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {
namespace {

using tolm::TolmTheme;

// A 12 px arc, stroke 1 with round caps, one turn per second.
class SmallArc final : public QWidget {
 public:
  explicit SmallArc(QWidget* parent) : QWidget(parent) {
    setFixedSize(12, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* turn = new QVariantAnimation(this);
    turn->setStartValue(0.0);
    turn->setEndValue(360.0);
    turn->setDuration(1000);
    turn->setLoopCount(-1);
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      angle_ = v.toDouble();
      update();
    });
    turn->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(TolmTheme::colorFg.inverse(), 1);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes
    // the arc turn clockwise. At 90 degrees the start is -1440, and the span stays at 4320, three
    // quarters of a circle. The half-pixel inset keeps the 1 px stroke inside the widget.
    p.drawArc(QRectF(0.5, 0.5, 11, 11), static_cast<int>(-angle_ * 16), 270 * 16);
  }

 private:
  double angle_ = 0;
};

QFont captionFont() { return screen::font(TolmTheme::fontSize.caption()); }

}  // namespace

BannerStrip::BannerStrip(QWidget* parent) : SemanticWidget(parent) {
  color_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(200), QEasingCurve::Linear, this);
  // Jumping sets the first colour without a fade, so the strip appears in the theme's colour at
  // once.
  color_->jumpTo(themeColor());
  connect(color_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QColor BannerStrip::themeColor() {
  QColor c = TolmTheme::colorBg.bgErrorToast();
  // Scales the alpha the theme colour already has: 0.8 becomes 0.4, not 0.5.
  c.setAlphaF(c.alphaF() * 0.5);
  return c;
}

void BannerStrip::setStripColor(const QColor& color) { color_->animateTo(color); }

QColor BannerStrip::shownColor() const { return color_->currentValue().value<QColor>(); }

void BannerStrip::changeEvent(QEvent* event) {
  SemanticWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) setStripColor(themeColor());
}

ReconnectWidget::ReconnectWidget(std::optional<QString> message, QWidget* parent)
    : BannerStrip(parent), message_(std::move(message)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  screen::setSemantics(this, QStringLiteral("connection.reconnecting.banner"), {}, text());
  spinner_ = new SmallArc(this);
}

QString ReconnectWidget::text() const { return message_.value_or(appui::translate(QStringLiteral("reconnecting"))); }

void ReconnectWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), shownColor());
  const QFont f = captionFont();
  // 32 is kept free at the sides and 20 goes to the arc (12) and its gap (8), so a 300 wide strip
  // leaves 248 for the text.
  const int available = width() - 32 - 20;
  const QString shown = screen::elided(text(), f, available);
  const int textWidth = QFontMetrics(f).horizontalAdvance(shown);
  // Centres arc, gap and text as one group: with width 300 and a text of 100, the arc starts at 90
  // and the text at 110.
  const int left = (width() - (12 + 8 + textWidth)) / 2;
  // The arc's place depends on the measured text, so it is set while painting.
  spinner_->move(left, (height() - 12) / 2);
  p.setFont(f);
  p.setPen(TolmTheme::colorFg.inverse());
  p.drawText(QRect(left + 20, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

ConnectionUnhealthyWidget::ConnectionUnhealthyWidget(QWidget* parent) : BannerStrip(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  screen::setSemantics(this, QStringLiteral("connection.unhealthy.banner"), {}, text());
}

QString ConnectionUnhealthyWidget::text() const { return appui::translate(QStringLiteral("connectionUnhealthy")); }

void ConnectionUnhealthyWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), shownColor());
  const QFont f = captionFont();
  const QString shown = screen::elided(text(), f, width() - 32 - 20);
  const int textWidth = QFontMetrics(f).horizontalAdvance(shown);
  // Icon 14 and gap 6 again add up to 20, which is why the text offset below matches the other
  // strip's.
  const int left = (width() - (14 + 6 + textWidth)) / 2;
  p.drawPixmap(QPointF(left, (height() - 14) / 2.0),
               screen::icon(QStringLiteral("warning_round.png"), 14, TolmTheme::colorFg.inverse()));
  p.setFont(f);
  p.setPen(TolmTheme::colorFg.inverse());
  p.drawText(QRect(left + 20, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace connection
