#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEasingCurve>
#include <QString>
#include <functional>
#include <optional>

#include "app/component_kit/components/mswitch/mswitch_variants.h"
#include "app/component_kit/core/controller_link.h"
#include "app/component_kit/core/listenable.h"
#include "app/component_kit/tokens/tolm_theme.h"

class QVariantAnimation;

namespace tolm {

class FocusRing;

// The on/off value, observable. Whoever creates it disposes it.
class MSwitchController : public ValueNotifier<bool> {
 public:
  explicit MSwitchController(bool value = false) : ValueNotifier(value) {}
};

namespace MSwitchStatus {
// "loading" and "disabled" give "disabled" (the switch has no loading look);
// anything else gives "normal". Surrounding spaces are ignored.
QString parse(const QString& status);
}  // namespace MSwitchStatus

struct MSwitchProps {
  VariantConfig variant = mswitch::getTolmVariant("default-switch");
  bool isOpen = false;
  QString status = QStringLiteral("normal");
  std::optional<QString> semanticIdentifier;
  // What a screen reader calls the switch: the text of its row.
  QString label;
  // Held by the caller, who disposes it after the switch is gone.
  MSwitchController* controller = nullptr;
  std::function<void(bool)> onChanged;
  const Json* theme = &tolmTheme();
};

// The kit's on/off toggle: a rounded track with a round thumb that slides right when
// on. The value lives in an owned controller, in the caller's controller, or (with
// `onChanged` and no controller) in the `isOpen` property.
//
// A switch for accessibility (a checkable button, checked = the value, named by its
// label); it never checks itself. objectName: its identifier, else "mswitch". Space and Enter on the focused switch act as a tap.
class MSwitch : public QAbstractButton {
 public:
  // The style of one build.
  struct Style {
    double width = 44, height = 24, borderRadius = 12;
    int animationMs = 150;
    QColor activeTrack, track, border;
    double borderWidth = 1;
    QColor thumb, inactiveThumb;
    std::optional<QColor> thumbShadow, activeThumbShadow;
    double shadowBlur = 0, shadowDx = 0, shadowDy = 0;
    double insetV = 2, insetH = 3;
    double thumbDiameter = 20;
  };
  // What is painted; the animation moves between two of these.
  struct Paint {
    QColor track, border, thumb;
    std::optional<QColor> shadow;  // none: no shadow
    double thumbLeft = 0;          // thumb's left edge in the widget
  };

  explicit MSwitch(MSwitchProps props, QWidget* parent = nullptr);
  ~MSwitch() override;

  void setProps(MSwitchProps props);
  const MSwitchProps& props() const { return props_; }

  QString normalizedStatus() const { return MSwitchStatus::parse(props_.status); }
  bool isDisabled() const { return normalizedStatus() == QLatin1String("disabled"); }
  bool canInteract() const { return !isDisabled(); }
  bool isControlledByProp() const { return !props_.controller && props_.onChanged; }
  bool effectiveValue() const;
  MSwitchController* controller() const { return controller_.get(); }
  bool ownsController() const { return controller_.owned(); }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool focused() const { return focused_; }

  // The tap action.
  void toggle();

  const Style& style() const { return style_; }
  // The look the switch is heading to and the one painted now.
  const Paint& targetPaint() const { return target_; }
  Paint currentPaint() const;
  QRectF thumbRect() const;
  const QVariantAnimation* animation() const { return animation_; }
  static QEasingCurve easeInOut();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void nextCheckState() override {}
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override { QWidget::keyReleaseEvent(event); }

 private:
  void rebuild();
  Style resolveStyle() const;
  Paint paintFor(const Style& style, bool on) const;

  MSwitchProps props_;
  ControllerLink<MSwitchController> controller_{[this] { rebuild(); }};
  bool hovered_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  bool built_ = false;
  Style style_;
  FocusRing* focusRing_ = nullptr;  // round the track while it has keyboard focus
  Paint from_;
  Paint target_;
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace tolm
