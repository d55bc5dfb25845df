/*
 * Paints a round connect button and keeps its look in step with the VPN state and with taps.
 * Controller changes and new parameters feed one decision, whether to show the spinner or the
 * connect or disconnect content, and refreshLook() then updates semantics, cursor and size. A tap
 * shows the spinner at once and runs the owner's action as a coroutine; when that ends, the
 * spinner stays only if the controller state still calls for it. Three animations drive
 * repainting: rotation, content fade and circle size.
 */
#include "app/shared/modules/connection/screen/animated_vpn_button.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/kit/clock_animation.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

namespace connection {
namespace {

using tolm::TolmTheme;
constexpr int kBox = 136;  // the largest circle with room for its shadow

// An exception_ptr can only be inspected by rethrowing it. The second handler covers thrown values
// that are not std::exception.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

AnimatedVPNButton::AnimatedVPNButton(VpnConnectionController& vpn, AnimatedVpnButtonParams params, ConnectionLog log,
                                     QWidget* parent)
    : SemanticWidget(parent), vpn_(vpn), params_(std::move(params)), log_(std::move(log)) {
  screen::installScreenAccessibility();
  setFixedSize(kBox, kBox);
  setFocusPolicy(Qt::StrongFocus);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(1.0);
  spin_->setDuration(1000);
  // Loops until stopSpin(); each step repaints with a new angle.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  fade_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(200), QEasingCurve::Linear, this);
  // Starts fully faded in, so the first content does not appear through a fade.
  fade_->jumpTo(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  size_ = new kit::ClockAnimation(kit::processClock(), kit::Duration(200), kit::easeOut(), this);
  connect(size_, &QVariantAnimation::valueChanged, this, [this] {
    // The widget's own size is fixed, so Qt sends no resize while the circle animates. The handler
    // ignores its argument, which makes the null event fine.
    resizeEvent(nullptr);
    update();
  });
  // Marks where the circle is for the focus ring, the hit test and the painting. It lets mouse
  // events through so that the button itself receives them.
  face_ = new QWidget(this);
  face_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* ring = new tolm::FocusRing(this, face_, tolm::kFocusRingPill);
  // The token's pale blue vanishes in the button's blue halo: a solid ring shows.
  ring->setColor(TolmTheme::colorBorder.brand());

  const auto state = vpn_.vpnDisplayState.value();
  isConnectedVisual_ = params_.keepConnectedVisual || VpnDisplayStateX::isConnectedLike(state);
  // If the button is created in the middle of an action, the look it starts with stands in for the
  // state at the action's start.
  if (vpn_.isConnectionActionInProgress.value()) connectedAtActionStart_ = isConnectedVisual_;
  if (params_.keepConnectedVisual) {
    showConnectedStaticVisual();
  } else {
    syncConnectingVisual(state);
  }
  // State changes are ignored while switching or while the connected look is pinned; setParams()
  // catches up when both are over.
  displayWatch_ = vpn_.vpnDisplayState.listen([this](VpnDisplayState s) {
    if (!params_.isSwitching && !params_.keepConnectedVisual) syncConnectingVisual(s);
  });
  // Remembers which side the action started from, so that the spinner can stop once the state
  // crosses over. The memory is cleared when the action ends.
  lockWatch_ = vpn_.isConnectionActionInProgress.listen([this](bool held) {
    connectedAtActionStart_ =
        held ? std::optional<bool>(VpnDisplayStateX::isConnectedLike(vpn_.vpnDisplayState.value())) : std::nullopt;
    if (!params_.isSwitching && !params_.keepConnectedVisual) syncConnectingVisual(vpn_.vpnDisplayState.value());
  });
  // Jumps to the right size first, so that refreshLook() does not animate the circle in from
  // nothing.
  size_->jumpTo(static_cast<double>(diameter()));
  refreshLook();
}

// The flag is cleared for a handleTap() that may still be suspended and would otherwise touch the
// destroyed button.
AnimatedVPNButton::~AnimatedVPNButton() {
  *alive_ = false;
  displayWatch_.cancel();
  lockWatch_.cancel();
  tapLockTimer_.cancel();
}

// The old parameters are kept for comparison, since it is the transition that matters. Pinning the
// connected look stops the spinner; leaving the switching or pinned mode, with neither left on,
// syncs with the state missed meanwhile.
void AnimatedVPNButton::setParams(AnimatedVpnButtonParams params) {
  const AnimatedVpnButtonParams old = std::move(params_);
  params_ = std::move(params);
  if (!old.keepConnectedVisual && params_.keepConnectedVisual) {
    showConnectedStaticVisual();
  } else if ((old.isSwitching || old.keepConnectedVisual) && !params_.isSwitching && !params_.keepConnectedVisual) {
    syncConnectingVisual(vpn_.vpnDisplayState.value());
  }
  refreshLook();
}

// A busy state spins by itself unless the look is already connected. Otherwise an action must be
// running, and the state must still be on the side it started from: an action begun while not
// connected spins until the state is connected-like, even if the action has not ended yet.
bool AnimatedVPNButton::shouldSpinForCurrentAction(VpnDisplayState state) const {
  if (VpnDisplayStateX::isBusy(state) && !isConnectedVisual_) return true;
  if (!vpn_.isConnectionActionInProgress.value()) return false;
  if (!connectedAtActionStart_) return true;
  const bool connectedLike = VpnDisplayStateX::isConnectedLike(state);
  return *connectedAtActionStart_ ? connectedLike : !connectedLike;
}

void AnimatedVPNButton::setSpinning(bool spinning) {
  // Without this check a repeated sync would restart the fade and change the content key.
  if (isSpinning_ == spinning) return;
  isSpinning_ = spinning;
  ++visualGeneration_;
  // The new content fades in; the old one goes at once.
  fade_->run(0.0, 1.0);
  refreshLook();
}

void AnimatedVPNButton::startSpin() {
  if (spin_->state() != QAbstractAnimation::Running) spin_->start();
}

void AnimatedVPNButton::stopSpin() {
  if (spin_->state() == QAbstractAnimation::Running) spin_->stop();
}

void AnimatedVPNButton::syncConnectingVisual(VpnDisplayState state) {
  const bool connectedLike = VpnDisplayStateX::isConnectedLike(state);
  // Comes before the spin decision, because shouldSpinForCurrentAction() reads isConnectedVisual_.
  if (connectedLike != isConnectedVisual_) {
    isConnectedVisual_ = connectedLike;
    refreshLook();
  }
  if (shouldSpinForCurrentAction(state)) {
    startSpin();
    // The controller state now owns the spinner, so the end of handleTap() must not stop it.
    spinStartedByTap_ = false;
    setSpinning(true);
  } else {
    setSpinning(false);
    stopSpin();
    spinStartedByTap_ = false;
  }
}

void AnimatedVPNButton::showConnectedStaticVisual() {
  stopSpin();
  spinStartedByTap_ = false;
  isConnectedVisual_ = true;
  setSpinning(false);
  refreshLook();
}

// Keeps its own copy of the alive flag, as the button may be destroyed while the action is
// awaited.
kit::Task<void> AnimatedVPNButton::handleTap() {
  auto alive = alive_;
  isTapLocked_ = true;
  refreshLook();
  // The lock runs on its own timer, so a second tap is dropped for kTapLock even if the action
  // returns at once.
  tapLockTimer_ = kit::processClock().after(kTapLock, [this, alive] {
    if (!*alive) return;
    isTapLocked_ = false;
    refreshLook();
  });
  if (!isSpinning_) {
    spinStartedByTap_ = true;
    setSpinning(true);
    startSpin();
  }
  if (params_.onPressed) {
    try {
      auto action = params_.onPressed();
      co_await action;
    } catch (...) {
      // The error is logged and not passed on, so that the spinner cleanup below still runs.
      if (*alive) log_.error("VPN button onPressed error: " + errorText(std::current_exception()));
    }
  }
  if (!*alive) co_return;
  // Reached with the flag still set when no sync took over during the action, for example when it
  // failed early.
  if (spinStartedByTap_ && !shouldSpinForCurrentAction(vpn_.vpnDisplayState.value())) {
    setSpinning(false);
    stopSpin();
  }
  spinStartedByTap_ = false;
}

void AnimatedVPNButton::tap() {
  // Taps during a spin or the lock are dropped before the disabled case, so they do not reach
  // onDisabledTap either.
  if (isSpinning_ || isTapLocked_) return;
  if (!params_.onPressed) {
    if (params_.onDisabledTap) params_.onDisabledTap();
    return;
  }
  // Starts the action without waiting for it. The wrapper takes the task by value, so its
  // coroutine frame owns it, and captures nothing because the closure is gone after this
  // statement.
  [](kit::Task<void> t) -> kit::Task<void> { co_await t; }(handleTap());
}

QString AnimatedVPNButton::semanticsLabel() const {
  if (isSpinning_) return QStringLiteral("busy");
  return isConnectedVisual_ ? QStringLiteral("disconnect") : QStringLiteral("connect");
}

QString AnimatedVPNButton::spokenLabel() const {
  if (isSpinning_) return appui::translate(QStringLiteral("loading"));
  return appui::translate(isConnectedVisual_ ? QStringLiteral("disconnectAction") : QStringLiteral("connectAction"));
}

// Changes with every spinner switch: if the counter is 4 when spinning starts, the key becomes
// compact-spinning-5.
QString AnimatedVPNButton::contentKey() const {
  return (isSpinning_ ? QStringLiteral("compact-spinning-") : QStringLiteral("compact-content-")) +
         QString::number(visualGeneration_);
}

// Has to run after any change to the fields that decide the look; it also starts the size
// animation towards the current diameter.
void AnimatedVPNButton::refreshLook() {
  screen::setSemantics(this, QStringLiteral("connection.vpn.button"),
                       {.container = false, .button = true, .enabled = !inactive() && !isSpinning_,
                        .excludeChildren = true},
                       spokenLabel());
  // The state word for tools that drive the window; assistive tools read the text.
  setProperty("orbelanState", semanticsLabel());
  setCursor(inactive() || isSpinning_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
  size_->animateTo(static_cast<double>(diameter()));
  update();
}

QSize AnimatedVPNButton::sizeHint() const { return {kBox, kBox}; }

double AnimatedVPNButton::shownDiameter() const {
  const QVariant shown = size_->currentValue();
  // Falls back to the target diameter while the animation has no value.
  return shown.isValid() ? shown.toDouble() : diameter();
}

QRect AnimatedVPNButton::faceGeometry() const { return face_->geometry(); }

double AnimatedVPNButton::contentFade() const { return fade_->isRunning() ? fade_->currentValue().toDouble() : 1.0; }

void AnimatedVPNButton::resizeEvent(QResizeEvent*) {
  const double d = shownDiameter();
  // The gap below the circle does not depend on d, so the circle shrinks and grows from a fixed
  // bottom edge and stays centred sideways.
  const QRectF circle((width() - d) / 2, height() - d - (kBox - kConnectDiameter) / 2.0, d, d);
  face_->setGeometry(circle.toAlignedRect());
}

void AnimatedVPNButton::mouseReleaseEvent(QMouseEvent* event) {
  // The hit area is the square around the circle; releases elsewhere go to the base class.
  if (event->button() == Qt::LeftButton && face_->geometry().contains(event->position().toPoint())) {
    tap();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void AnimatedVPNButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    tap();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AnimatedVPNButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(face_->geometry());
  // Shadow: blur 15, drawn as soft rings.
  const QColor shadow = isConnectedVisual_ ? QColor(0xE5, 0xE6, 0xEB) : QColor(0x16, 0x77, 0xFF, 77);
  for (int i = 15; i > 0; i -= 1) {
    QColor c = shadow;
    // The rings overlap, so the shadow darkens towards the circle. Ring 15 reaches 12 px out at
    // about 0.6% of the shadow's alpha, ring 1 adds about 8.4%.
    c.setAlphaF(shadow.alphaF() * 0.09 * (1.0 - i / 16.0));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(circle.adjusted(-i * 0.8, -i * 0.8 + 3, i * 0.8, i * 0.8 + 3));
  }
  if (isConnectedVisual_) {
    p.setBrush(TolmTheme::colorBg.bgDefault());
  } else {
    QLinearGradient gradient(circle.bottomRight(), circle.topLeft());
    gradient.setColorAt(0, QColor(0x5E, 0x5C, 0xE6));
    gradient.setColorAt(1, QColor(0x64, 0xD2, 0xFF));
    p.setBrush(gradient);
  }
  p.setPen(QPen(QColor(0xE5, 0xE6, 0xEB), 0.5));
  p.drawEllipse(circle);

  paintContent(p, circle, isSpinning_, contentFade());
}

void AnimatedVPNButton::paintContent(QPainter& p, const QRectF& circle, bool spinner, double opacity) const {
  const double d = circle.width();
  const QColor content = isConnectedVisual_ ? TolmTheme::colorFg.danger() : TolmTheme::colorFg.inverse();
  p.save();
  p.setOpacity(opacity);
  if (spinner) {
    const double edge = 0.4 * d;
    p.save();
    // The origin moves to the centre first, so the icon turns about its own middle; a spin value
    // of 0.25 gives 90 degrees.
    p.translate(circle.center());
    p.rotate(360.0 * spin_->currentValue().toDouble());
    p.drawPixmap(QRectF(-edge / 2, -edge / 2, edge, edge), screen::icon(QStringLiteral("sync.png"), edge, content),
                 QRectF());
    p.restore();
    p.restore();
    return;
  }
  // The extra content opacity applies to icon and label, not to the spinner, and multiplies with
  // the fade.
  p.setOpacity(p.opacity() * contentOpacity());
  const double iconEdge = isConnectedVisual_ ? 24 : 28;
  const double labelSize = isConnectedVisual_ ? TolmTheme::fontSize.bodyText() : TolmTheme::fontSize.sectionTitle();
  const double fitWidth = isConnectedVisual_ ? 72 : 86;
  const QString label = appui::translate(isConnectedVisual_ ? QStringLiteral("disconnectAction")
                                                            : QStringLiteral("connectAction"));
  QFont f = screen::font(labelSize, 500);
  const double natural = QFontMetricsF(f).horizontalAdvance(label);
  // Long translations shrink and short ones are not enlarged: a 172 px label with 86 px to fit is
  // drawn at half size.
  double scale = natural > fitWidth ? fitWidth / natural : 1.0;
  const double labelHeight = QFontMetricsF(f).height() * scale;
  const double total = iconEdge + 4 + labelHeight;
  const double top = circle.center().y() - total / 2;
  p.drawPixmap(QRectF(circle.center().x() - iconEdge / 2, top, iconEdge, iconEdge),
               screen::icon(QStringLiteral("connect.png"), iconEdge, content), QRectF());
  p.save();
  // Icon, a 4 px gap and the scaled label are centred as one block. The label rectangle uses
  // unscaled sizes because the painter's scale shrinks it.
  p.translate(circle.center().x(), top + iconEdge + 4);
  p.scale(scale, scale);
  p.setFont(f);
  p.setPen(content);
  p.drawText(QRectF(-natural / 2, 0, natural, QFontMetricsF(f).height()), Qt::AlignCenter, label);
  p.restore();
  p.restore();
}

}  // namespace connection
