/*
 * Draws a turning arc of changing length and animates it in a widget. The free function computes a
 * frame purely from the phase it is given; the widget runs an endless 0 to 1 animation whose every
 * change requests a repaint, and the paint event reads the phase back from it.
 */
#include "app/component_kit/components/mspinner/indeterminate_arc.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QVariantAnimation>

namespace tolm {

void paintIndeterminateArc(QPainter& painter, const QRectF& rect, double strokeWidth,
                           const QColor& color, const std::optional<QColor>& track, double phase) {
  // The pen is centered on its path, so half the stroke would fall outside: a 24 wide rect with
  // stroke 2 gives a circle 22 wide.
  const double inset = strokeWidth / 2;
  const QRectF circle = rect.adjusted(inset, inset, -inset, -inset);
  if (circle.isEmpty()) {
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  if (track && track->alpha() > 0) {
    painter.setPen(QPen(*track, strokeWidth));
    painter.drawEllipse(circle);
  }
  // The arc turns twice per cycle while its length breathes between 30 and 270
  // degrees; both ends meet again at the cycle's end, so the motion never jumps.
  const double sweep = 30 + 240 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
  // At phase 0.25 the head is 180 and the sweep 150, so the arc runs clockwise from six o'clock to
  // eleven.
  const double head = 720 * phase;
  QPen pen(color, strokeWidth);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Qt counts angles counter-clockwise from three o'clock in 1/16 degree.
  painter.drawArc(circle, static_cast<int>((90 - head) * 16), static_cast<int>(-sweep * 16));
  painter.restore();
}

IndeterminateArc::IndeterminateArc(double strokeWidth, QColor color, std::optional<QColor> track,
                                   QWidget* parent)
    : QWidget(parent), strokeWidth_(strokeWidth), color_(color), track_(track) {
  setObjectName(QStringLiteral("mspinner-arc"));
  setAttribute(Qt::WA_TranslucentBackground);
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(kCycleMs);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  animation_->start();
  // Must follow start(), which rewinds a stopped animation to 0. 480 of 1600 ms is phase 0.3, a
  // sweep of about 187 degrees.
  animation_->setCurrentTime(kFirstFrameMs);
}

void IndeterminateArc::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintIndeterminateArc(painter, QRectF(rect()), strokeWidth_, color_, track_,
                        animation_->currentValue().toDouble());
}

}  // namespace tolm
