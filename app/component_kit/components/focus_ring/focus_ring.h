#pragma once

#include <vector>

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace tolm {

// The kit's focus tokens: a ring of the brand blue at 20 % alpha, 3 px wide, round
// a control that has keyboard focus.
inline const QColor kFocusRingColor{0x16, 0x77, 0xFF, 0x33};
inline constexpr double kFocusRingSpread = 3;
// A radius that rounds a box's short sides fully (a pill, such as a switch track).
inline constexpr double kFocusRingPill = 1e4;

// True for the focus reasons of a keyboard user (Tab, Backtab, a shortcut, a
// programmatic move such as an arrow key); a click focuses without the ring.
bool isKeyboardFocusReason(Qt::FocusReason reason);

// The ring round one control. It is painted by a small overlay in the control's
// top-level window, stacked over everything, so a parent that fits the control
// tightly (or a scroll area) never cuts it.
//
// `focusTarget` is the widget that takes the focus (for an input, its inner field),
// `around` the box the ring surrounds; the ring lives as long as `around`.
class FocusRing final : public QObject {
 public:
  FocusRing(QWidget* focusTarget, QWidget* around, double radius);
  ~FocusRing() override;

  // Corner radius of the box; the ring's outer radius adds the spread.
  void setRadius(double radius);
  // The band's colour; the token by default. A control drawn in the brand colour (or
  // with a halo of it) takes one that stands out against it.
  void setColor(const QColor& color);
  // Shows the ring whatever the focus (a forced "focus" state).
  void setForced(bool forced);
  // The ring is shown now: keyboard focus (or forced) and the box visible.
  bool isShown() const;
  // The ring's outer rectangle in the window's coordinates (valid while shown).
  QRect ringRect() const;
  QWidget* overlay() const { return overlay_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void watchAncestors();

  QPointer<QWidget> target_;
  QPointer<QWidget> around_;
  QPointer<QWidget> overlay_;
  std::vector<QPointer<QWidget>> watched_;
  double radius_ = 0;
  QColor color_ = kFocusRingColor;
  bool highlighted_ = false;
  bool forced_ = false;
};

}  // namespace tolm
