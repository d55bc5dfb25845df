/*
 * Draws and runs an animated on/off switch. Each change of value, props, hover, press or focus
 * goes through rebuild, which resolves a Style for the current state, works out the target Paint
 * and either jumps to it or animates from what is on screen. Animation ticks only repaint;
 * currentPaint blends from_ and target_ at that moment. The value comes from the controller or
 * from the isOpen prop, as effectiveValue decides, and toggle is the one route by which the user
 * changes it.
 */
#include "app/component_kit/components/mswitch/mswitch.h"

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/core/accessibility.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/theme/style_read.h"

namespace tolm {

// " loading " is trimmed and gives "disabled", as a loading switch can't be used either. The match
// is case-sensitive, and other text gives "normal".
QString MSwitchStatus::parse(const QString& status) {
  QString text = status.trimmed();
  if (text == QLatin1String("loading") || text == QLatin1String("disabled")) return QStringLiteral("disabled");
  return QStringLiteral("normal");
}

namespace {

// Blends each channel, alpha included: t = 0 gives a and t = 1 gives b.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                          float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}

// Keeps red, green and blue, so a fade to or from nothing doesn't drift through black.
QColor transparent(QColor c) {
  c.setAlpha(0);
  return c;
}

}  // namespace

QEasingCurve MSwitch::easeInOut() {
  // The common ease-in-out cubic, (0.42, 0) (0.58, 1).
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

MSwitch::MSwitch(MSwitchProps props, QWidget* parent) : QAbstractButton(parent), props_(std::move(props)) {
  setObjectName("mswitch");
  setAccessibleKind(this, AccessibleKind::toggle);
  setCheckable(true);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  focusRing_ = new FocusRing(this, this, kFocusRingPill);
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(easeInOut());
  // A tick only repaints. Calling rebuild here would restart the animation on each step.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
  connect(this, &QAbstractButton::pressed, this, [this] {
    pressed_ = true;
    rebuild();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    pressed_ = false;
    rebuild();
  });
  // rebuild reads the value through controller_ and uses focusRing_ and animation_, so all three
  // must be in place before it runs.
  controller_.attach(props_.controller, [&] { return new MSwitchController(props_.isOpen); });
  rebuild();
}

MSwitch::~MSwitch() { controller_.detach(); }

bool MSwitch::effectiveValue() const {
  // With an onChanged callback and no controller, the owner holds the value and the prop is what
  // counts; otherwise the controller does.
  if (props_.controller || !props_.onChanged) return controller_->value();
  return props_.isOpen;
}

// When the prop holds the value, this only reports the wanted one through onChanged; the switch
// moves once setProps brings the new isOpen.
void MSwitch::toggle() {
  if (isDisabled()) return;
  bool next = !effectiveValue();
  if (!isControlledByProp()) controller_->setValue(next);
  if (props_.onChanged) props_.onChanged(next);
}

void MSwitch::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // A held key taps once; a disabled switch keeps the key from the row around it.
    if (!event->isAutoRepeat() && canInteract()) toggle();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MSwitch::setProps(MSwitchProps props) {
  MSwitchProps old = std::move(props_);
  // The new props go in before attach, because the factory seeds a new controller from
  // props_.isOpen.
  props_ = std::move(props);
  if (props_.controller != old.controller) {
    controller_.detach();
    controller_.attach(props_.controller, [&] { return new MSwitchController(props_.isOpen); });
  } else if (controller_.owned() && props_.isOpen != old.isOpen) {
    controller_->setValue(props_.isOpen);  // notifies and rebuilds
  }
  rebuild();
}

// Appearance is written over layout, so it wins where both hold a key, and the state key then
// selects the look for the current flags. The theme pointer is dereferenced, so it must be valid
// whenever rebuild runs.
MSwitch::Style MSwitch::resolveStyle() const {
  ThemeResolver resolver(*props_.theme);
  StateStyleResolver states(resolver);
  Json merged = asJsonMap(props_.variant.layout());
  writeOver(merged, asJsonMap(props_.variant.appearance()));
  auto key = StateStyleResolver::activeStateKey(
      std::nullopt, {.disabled = isDisabled(), .focused = focused_, .hovered = hovered_, .pressed = pressed_});
  Json style = states.resolve(merged, key);
  auto dim = [&](std::string_view name) { return styleDimension(resolver, style, name); };
  auto atLeast0 = [&](std::string_view name, double fallback) { return std::max(0.0, dim(name).value_or(fallback)); };
  auto color = [&](std::string_view name) { return styleColor(resolver, style, name); };

  Style s;
  s.width = atLeast0("width", 44);
  s.height = atLeast0("height", 24);
  s.borderRadius = dim("borderRadius").value_or(s.height / 2);
  double ms = dim("animationDuration").value_or(150);
  // A negative duration becomes 0, which makes rebuild jump without animating; a non-finite one
  // becomes 150.
  s.animationMs = std::isfinite(ms) ? int(std::lround(std::max(0.0, ms))) : 150;
  s.activeTrack = color("activeTrackColor").value_or(color("activeColor").value_or(QColor(0x16, 0x77, 0xFF)));
  s.track = color("trackColor").value_or(QColor(0, 0, 0, 0x42));
  s.border = color("borderColor").value_or(s.track);
  s.borderWidth = atLeast0("borderWidth", 1);
  s.thumb = color("thumbColor").value_or(Qt::white);
  s.inactiveThumb = color("inactiveThumbColor").value_or(s.thumb);
  s.thumbShadow = color("thumbShadowColor");
  s.activeThumbShadow = color("activeThumbShadowColor");
  if (!s.activeThumbShadow) s.activeThumbShadow = s.thumbShadow;
  s.shadowBlur = atLeast0("thumbShadowBlur", 0);
  s.shadowDx = dim("thumbShadowOffsetX").value_or(0);
  s.shadowDy = dim("thumbShadowOffsetY").value_or(0);
  s.insetV = atLeast0("thumbInsetVertical", 2);
  s.insetH = atLeast0("thumbInsetHorizontal", 3);
  // With the defaults, 24 - 2 * 2 - 2 * 1 leaves a thumb of 18. A thumbSize can make it smaller
  // but never larger than this room.
  double room = std::max(0.0, s.height - 2 * s.insetV - 2 * s.borderWidth);
  std::optional<double> thumbSize = dim("thumbSize");
  s.thumbDiameter = thumbSize ? std::min(room, std::max(0.0, *thumbSize)) : room;
  return s;
}

// The border colour is the same for on and off, while track, thumb and shadow each have their own
// pair.
MSwitch::Paint MSwitch::paintFor(const Style& s, bool on) const {
  Paint p;
  p.track = on ? s.activeTrack : s.track;
  p.border = s.border;
  p.thumb = on ? s.thumb : s.inactiveThumb;
  std::optional<QColor> shadow = on ? s.activeThumbShadow : s.thumbShadow;
  if (shadow && shadow->alpha() > 0) p.shadow = *shadow;
  // The thumb sits at the left or right centre of the track's padded inside.
  double innerLeft = s.borderWidth + s.insetH;
  double innerRight = s.width - s.borderWidth - s.insetH;
  // With the defaults the inside runs from 4 to 40, so an 18 wide thumb has its left edge at 4
  // when off and 22 when on.
  p.thumbLeft = on ? innerRight - s.thumbDiameter : innerLeft;
  return p;
}

void MSwitch::rebuild() {
  Style next = resolveStyle();
  focusRing_->setRadius(next.borderRadius);
  bool on = effectiveValue();
  Paint target = paintFor(next, on);
  // Compared before style_ is replaced below; afterwards the old size would be gone.
  bool sizeChanged = !built_ || next.width != style_.width || next.height != style_.height;
  if (built_ && next.animationMs > 0) {
    // The current look must be captured first, since currentPaint needs the old from_ and target_
    // and a running animation. A thumb caught at 13 on its way from 4 to 22 then turns back from
    // 13 instead of jumping.
    from_ = currentPaint();
    target_ = target;
    style_ = next;
    animation_->stop();
    animation_->setDuration(style_.animationMs);
    animation_->start();
  } else {
    // The first build, or a zero duration, shows the target at once.
    animation_->stop();
    style_ = next;
    from_ = target;
    target_ = target;
  }
  built_ = true;
  // A checkable button flips its own checked state on a click, so it is set here from the real
  // value.
  setChecked(on);
  setEnabled(canInteract());
  setCursor(canInteract() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const bool identified = props_.semanticIdentifier && !props_.semanticIdentifier->trimmed().isEmpty();
  setObjectName(identified ? props_.semanticIdentifier->trimmed() : QStringLiteral("mswitch"));
  setAccessibleName(props_.label.simplified());
  if (sizeChanged) setFixedSize(int(std::ceil(style_.width)), int(std::ceil(style_.height)));
  update();
}

MSwitch::Paint MSwitch::currentPaint() const {
  // Once the animation has ended or been stopped, the target is the exact look, free of blending
  // error.
  if (animation_->state() != QAbstractAnimation::Running) return target_;
  double t = animation_->currentValue().toDouble();
  Paint p;
  p.track = mix(from_.track, target_.track, t);
  p.border = mix(from_.border, target_.border, t);
  p.thumb = mix(from_.thumb, target_.thumb, t);
  // A shadow that comes or goes fades in its own colour.
  if (from_.shadow && target_.shadow) {
    p.shadow = mix(*from_.shadow, *target_.shadow, t);
  } else if (from_.shadow) {
    p.shadow = mix(*from_.shadow, transparent(*from_.shadow), t);
  } else if (target_.shadow) {
    p.shadow = mix(transparent(*target_.shadow), *target_.shadow, t);
  }
  p.thumbLeft = from_.thumbLeft + (target_.thumbLeft - from_.thumbLeft) * t;
  return p;
}

// The thumb slides sideways only; with the defaults its top stays at (24 - 18) / 2 = 3.
QRectF MSwitch::thumbRect() const {
  Paint p = currentPaint();
  double d = style_.thumbDiameter;
  return QRectF(p.thumbLeft, (style_.height - d) / 2, d, d);
}

QSize MSwitch::sizeHint() const { return QSize(int(std::ceil(style_.width)), int(std::ceil(style_.height))); }

bool MSwitch::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave: {
      // A switch that can't be used never enters the hovered look, but a leave event clears the
      // flag regardless.
      bool next = event->type() == QEvent::HoverEnter && canInteract();
      // Rebuilding only on a real change keeps repeated events from restarting the animation.
      if (next != hovered_) {
        hovered_ = next;
        rebuild();
      }
      break;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      bool next = event->type() == QEvent::FocusIn && canInteract();
      if (next != focused_) {
        focused_ = next;
        rebuild();
      }
      break;
    }
    default:
      break;
  }
  return QAbstractButton::event(event);
}

void MSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Style& s = style_;
  Paint p = currentPaint();
  QRectF track(0, 0, s.width, s.height);
  // Capped at half the shorter side, so a radius of 100 on a 44 by 24 track still gives a pill of
  // radius 12.
  double radius = std::min(s.borderRadius, std::min(s.width, s.height) / 2);
  QPainterPath outer;
  outer.addRoundedRect(track, radius, radius);
  painter.setPen(Qt::NoPen);
  // Track and border are filled as separate shapes, so a translucent border doesn't show the
  // track's colour through it.
  if (s.borderWidth > 0 && p.border.alpha() > 0) {
    double w = s.borderWidth;
    QPainterPath inner;
    double innerRadius = std::max(0.0, radius - w);
    inner.addRoundedRect(track.adjusted(w, w, -w, -w), innerRadius, innerRadius);
    painter.setBrush(p.track);
    painter.drawPath(inner);
    painter.setBrush(p.border);
    painter.drawPath(outer.subtracted(inner));
  } else {
    painter.setBrush(p.track);
    painter.drawPath(outer);
  }
  QRectF thumb = thumbRect();
  if (p.shadow && p.shadow->alpha() > 0) {
    // A soft shadow: rings of falling alpha out to the blur radius.
    QRectF shadowRect = thumb.translated(s.shadowDx, s.shadowDy);
    int steps = std::max(1, int(std::ceil(s.shadowBlur)));
    for (int i = steps; i >= 1; --i) {
      // With a blur of 4 there are four ellipses, grown by 2, 1.5, 1 and 0.5, each at a fifth of
      // the shadow's alpha. They overlap, so the shadow is densest near the thumb and thins
      // outwards.
      double grow = s.shadowBlur * i / steps / 2;
      QColor c = *p.shadow;
      c.setAlphaF(float(p.shadow->alphaF() / (steps + 1)));
      painter.setBrush(c);
      painter.drawEllipse(shadowRect.adjusted(-grow, -grow, grow, grow));
    }
    if (s.shadowBlur <= 0) {
      painter.setBrush(*p.shadow);
      painter.drawEllipse(shadowRect);
    }
  }
  // The thumb is painted last so that it covers the middle of its shadow.
  painter.setBrush(p.thumb);
  painter.drawEllipse(thumb);
}

}  // namespace tolm
