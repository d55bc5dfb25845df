/*
 * Draws the focus ring on a separate widget parented to the box's window and keeps it in step
 * through event filters. The setters and the watched events end in refresh(), which works out
 * afresh from current state whether the overlay shows, where and in what colour. Focus events of
 * the target decide the highlight; the box and its ancestors up to the window report the moves,
 * resizes and visibility changes that affect the ring.
 */
#include "app/component_kit/components/focus_ring/focus_ring.h"

#include <cmath>

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace tolm {
namespace {

// ringRect() grows the box by this and paintEvent() shrinks the overlay by it, so both need the
// same whole-pixel value for the band to meet the box.
constexpr int kSpread = static_cast<int>(kFocusRingSpread);

// Paints the ring's band: the box grown by the spread, less the box itself.
class FocusRingOverlay final : public QWidget {
 public:
  explicit FocusRingOverlay(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("kit-focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  void setRadius(double radius) { radius_ = radius; }
  void setColor(const QColor& color) { color_ = color; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(rect());
    const QRectF inner = outer.adjusted(kSpread, kSpread, -kSpread, -kSpread);
    // A radius beyond half the shorter side is cut to it: a 100x30 box with the pill radius gets
    // 15, and the band's outer edge 15 + 3 = 18.
    const double innerRadius = std::min(radius_, std::min(inner.width(), inner.height()) / 2);
    QPainterPath band;
    band.addRoundedRect(outer, innerRadius + kSpread, innerRadius + kSpread);
    QPainterPath box;
    box.addRoundedRect(inner, innerRadius, innerRadius);
    // The overlay lies above the control, so the box is cut out to keep the colour off it.
    painter.fillPath(band.subtracted(box), color_);
  }

 private:
  double radius_ = 0;
  QColor color_ = kFocusRingColor;
};

}  // namespace

bool isKeyboardFocusReason(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
         reason == Qt::OtherFocusReason;
}

FocusRing::FocusRing(QWidget* focusTarget, QWidget* around, double radius)
    : QObject(around), target_(focusTarget), around_(around), radius_(radius) {
  // The target may lie outside the box's chain of ancestors, so it gets its own filter.
  focusTarget->installEventFilter(this);
  watchAncestors();
}

// The overlay is the window's child, not this object's. If the window has already deleted it, the
// QPointer is null and the delete does nothing.
FocusRing::~FocusRing() { delete overlay_; }

void FocusRing::setRadius(double radius) {
  radius_ = radius;
  refresh();
}

void FocusRing::setColor(const QColor& color) {
  color_ = color;
  refresh();
}

void FocusRing::setForced(bool forced) {
  forced_ = forced;
  refresh();
}

bool FocusRing::isShown() const { return overlay_ && !overlay_->isHidden(); }

// Empty once the box is gone. A 100x30 box at (20, 10) in its window gives (17, 7) and 106x36.
QRect FocusRing::ringRect() const {
  if (!around_) return {};
  const QPoint topLeft = around_->mapTo(around_->window(), QPoint(0, 0));
  return QRect(topLeft, around_->size()).adjusted(-kSpread, -kSpread, kSpread, kSpread);
}

void FocusRing::watchAncestors() {
  for (const QPointer<QWidget>& widget : watched_) {
    // The target's filter comes from the constructor and must outlast every rebuild of the chain,
    // or focus changes would go unseen.
    if (widget && widget != target_) widget->removeEventFilter(this);
  }
  watched_.clear();
  // A moved ancestor shifts the box within the window without the box getting a Move event, so
  // each one up to the window is watched.
  for (QWidget* widget = around_; widget != nullptr; widget = widget->parentWidget()) {
    widget->installEventFilter(this);
    watched_.emplace_back(widget);
    if (widget->isWindow()) break;
  }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::FocusIn:
      if (watched == target_) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Coming back to the window keeps what the user saw before leaving it.
        if (reason != Qt::ActiveWindowFocusReason) highlighted_ = isKeyboardFocusReason(reason);
        refresh();
      }
      break;
    case QEvent::FocusOut:
      if (watched == target_) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // When only the window loses activation the highlight is kept; hasFocus() in refresh()
        // hides the ring until the window is active again.
        if (reason != Qt::ActiveWindowFocusReason) highlighted_ = false;
        refresh();
      }
      break;
    case QEvent::ParentChange:
      watchAncestors();
      refresh();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
      refresh();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void FocusRing::refresh() {
  const bool focused = target_ && target_->hasFocus() && highlighted_;
  const bool wanted = around_ && target_ && target_->isEnabled() && around_->isVisible() && (focused || forced_);
  if (!wanted) {
    if (overlay_) overlay_->hide();
    return;
  }
  QWidget* window = around_->window();
  if (window == around_) {
    // A control that is its own window has no room around it; nothing to draw on.
    if (overlay_) overlay_->hide();
    return;
  }
  // An overlay can only draw inside its own window, so a box moved to another window needs a new
  // one.
  if (!overlay_ || overlay_->parentWidget() != window) {
    delete overlay_;
    overlay_ = new FocusRingOverlay(window);
  }
  // Whose ring this is, for the window's inspection: the box it goes round may lie
  // beside the control that takes the keys.
  overlay_->setProperty("orbelanRingFor", QVariant::fromValue<QObject*>(target_.data()));
  static_cast<FocusRingOverlay*>(overlay_.data())->setRadius(radius_);
  static_cast<FocusRingOverlay*>(overlay_.data())->setColor(color_);
  overlay_->setGeometry(ringRect());
  // Siblings created or raised since the last refresh would otherwise cover the ring.
  overlay_->raise();
  overlay_->show();
  overlay_->update();
}

}  // namespace tolm
