// The round connect and disconnect button. It shows the connect look while the
// tunnel is not connected-like and the disconnect look while it is, and spins from
// a tap until the display state has crossed to the other side, and while
// connecting or disconnecting; a disconnect started from the tray spins it too.
// What a tap does is the screen's: the action, or none when it cannot be pressed.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/subscription.h"
#include "app/shared/modules/connection/allowed_ips/connection_log.h"
#include "app/shared/modules/connection/control/vpn_states.h"
#include "app/shared/modules/connection/screen/screen_paint.h"

class QPainter;
class QRectF;
class QVariantAnimation;

namespace kit {
class ClockAnimation;
}

namespace connection {

class VpnConnectionController;

struct AnimatedVpnButtonParams {
  std::function<kit::Task<std::optional<bool>>()> onPressed;  // none: cannot be pressed
  std::function<void()> onDisabledTap;
  bool isSwitching = false;
  bool keepConnectedVisual = false;
};

class AnimatedVPNButton final : public screen::SemanticWidget {
 public:
  static constexpr kit::Duration kTapLock{3'000};
  static constexpr int kConnectedDiameter = 88;
  static constexpr int kConnectDiameter = 104;

  AnimatedVPNButton(VpnConnectionController& vpn, AnimatedVpnButtonParams params, ConnectionLog log = {},
                    QWidget* parent = nullptr);
  ~AnimatedVPNButton() override;

  // Parameter update.
  void setParams(AnimatedVpnButtonParams params);
  const AnimatedVpnButtonParams& params() const { return params_; }

  kit::Task<void> handleTap();
  void syncConnectingVisual(VpnDisplayState state);
  bool shouldSpinForCurrentAction(VpnDisplayState state) const;
  void showConnectedStaticVisual();

  bool isSpinning() const { return isSpinning_; }
  bool isConnectedVisual() const { return isConnectedVisual_; }
  bool isTapLocked() const { return isTapLocked_; }
  bool spinStartedByTap() const { return spinStartedByTap_; }
  int visualGeneration() const { return visualGeneration_; }
  std::optional<bool> connectedAtActionStart() const { return connectedAtActionStart_; }
  bool inactive() const { return !params_.onPressed || isTapLocked_; }
  // The state word: "busy", "disconnect" or "connect" (also the property "orbelanState").
  QString semanticsLabel() const;
  // What assistive tools say: the button's text in the current language.
  QString spokenLabel() const;
  QString contentKey() const;
  int diameter() const { return isConnectedVisual_ ? kConnectedDiameter : kConnectDiameter; }
  // The diameter drawn now, on its way to diameter(); the content's fade-in opacity.
  double shownDiameter() const;
  double contentFade() const;
  // Where the circle is drawn now.
  QRect faceGeometry() const;
  const kit::ClockAnimation& sizeAnimation() const { return *size_; }
  const kit::ClockAnimation& fadeAnimation() const { return *fade_; }
  // Opacity of the inner content: the connect look dims while inactive.
  double contentOpacity() const { return inactive() && !isConnectedVisual_ ? 0.5 : 1.0; }
  // What a tap does now: nothing, the disabled-tap handler, or the action.
  void tap();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setSpinning(bool spinning);
  // The spinner or the label, in the present look, at `opacity`.
  void paintContent(QPainter& p, const QRectF& circle, bool spinner, double opacity) const;
  void startSpin();
  void stopSpin();
  void refreshLook();

  VpnConnectionController& vpn_;
  AnimatedVpnButtonParams params_;
  ConnectionLog log_;
  QVariantAnimation* spin_ = nullptr;
  // Size and content swaps run on the kit's clock; the endless spin stays on Qt's.
  kit::ClockAnimation* fade_ = nullptr;
  kit::ClockAnimation* size_ = nullptr;
  QWidget* face_ = nullptr;
  bool isSpinning_ = false;
  int visualGeneration_ = 0;
  bool isConnectedVisual_ = false;
  bool isTapLocked_ = false;
  bool spinStartedByTap_ = false;
  std::optional<bool> connectedAtActionStart_;
  kit::Subscription displayWatch_;
  kit::Subscription lockWatch_;
  kit::Timer tapLockTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace connection
