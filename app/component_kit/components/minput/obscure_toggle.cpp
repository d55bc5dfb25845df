/*
 * Shows an icon that follows the obscured state and turns a left click inside the widget into a
 * callback. The owner pushes state in through setLook, which renews the icon only when a stored
 * value differs; a tap changes nothing here, so the look stays until the owner calls setLook
 * again.
 */
#include "app/component_kit/components/minput/obscure_toggle.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"

namespace tolm {

ObscureToggle::ObscureToggle(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

QString ObscureToggle::fillText() const {
  // Each channel is padded to two digits, so 5 becomes "05"; red 48, green 49, blue 51 give
  // "#303133".
  return QStringLiteral("#%1%2%3")
      .arg(color_.red(), 2, 16, QLatin1Char('0'))
      .arg(color_.green(), 2, 16, QLatin1Char('0'))
      .arg(color_.blue(), 2, 16, QLatin1Char('0'));
}

void ObscureToggle::setLook(bool obscured, double edge, const QColor& color, bool disabled, const Json& theme) {
  // The missing-icon test makes the first call build the icon even when its arguments equal the
  // field defaults.
  bool changed = !icon_ || obscured != obscured_ || edge != edge_ || color != color_ || disabled != disabled_;
  obscured_ = obscured;
  edge_ = edge;
  color_ = color;
  disabled_ = disabled;
  setCursor(disabled_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
  if (changed) rebuildIcon(theme);
}

void ObscureToggle::rebuildIcon(const Json& theme) {
  MIconProps props;
  props.variant = micon::embeddedIconVariant();
  props.icon = iconName();
  props.fill = fillText().toStdString();
  props.width = edge_;
  props.height = edge_;
  props.theme = &theme;
  if (auto* icon = dynamic_cast<MIcon*>(icon_)) {
    icon->setProps(std::move(props));
  } else {
    auto* made = new MIcon(std::move(props), this);
    // Without this the icon could receive the clicks meant for the toggle around it.
    made->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(made);
    layout()->setAlignment(made, Qt::AlignCenter);
    icon_ = made;
  }
}

void ObscureToggle::mousePressEvent(QMouseEvent* event) {
  if (disabled_) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Accepting the press keeps the matching release coming to this widget, where the tap is
  // decided.
  event->accept();
}

void ObscureToggle::mouseReleaseEvent(QMouseEvent* event) {
  if (disabled_ || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  if (onTap_) onTap_();
}

}  // namespace tolm
