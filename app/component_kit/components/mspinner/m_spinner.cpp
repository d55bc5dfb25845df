/*
 * Shows a busy indicator as a fixed square with one child, either an arc that animates itself or
 * an icon turned by this widget's controller. Construction and setProps() both end in build(),
 * which drops the old child, resolves the style again and picks the child by whether the icon text
 * is blank. The controller outlives these rebuilds, so the turn can carry on across them.
 */
#include "app/component_kit/components/mspinner/m_spinner.h"

#include <algorithm>
#include <cmath>

#include <QVariantAnimation>

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mspinner/indeterminate_arc.h"
#include "app/component_kit/core/text_form.h"
#include "app/component_kit/state/state_style_resolver.h"
#include "app/component_kit/theme/component_definition.h"
#include "app/component_kit/tokens/tolm_theme.h"

namespace tolm {
namespace {

// Used when the style has no "color" or it does not resolve.
const QColor kDefaultArcColor(0x16, 0x77, 0xFF);

}  // namespace

MSpinner::MSpinner(MSpinnerProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("mspinner"));
  setAttribute(Qt::WA_TranslucentBackground);
  controller_ = new QVariantAnimation(this);
  controller_->setStartValue(0.0);
  controller_->setEndValue(1.0);
  controller_->setLoopCount(-1);
  controller_->setDuration(rotationDurationMs());
  connect(controller_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // The controller also runs while the arc is shown, when there is no icon to turn.
    if (icon_) {
      icon_->setExtraTurn(value.toDouble());
    }
  });
  // Needs controller_ to exist already, as a new icon reads its current value.
  build();
  controller_->start();
}

// The controller is a child object that the base class deletes later, so it is stopped while this
// object's members still exist.
MSpinner::~MSpinner() { controller_->stop(); }

const Json& MSpinner::themeTree() const { return props_.theme ? *props_.theme : tolmTheme(); }

void MSpinner::setProps(MSpinnerProps props) {
  props_ = std::move(props);
  const int period = rotationDurationMs();
  if (period != controller_->duration()) {
    // Done before build(), so a new icon takes its angle from the restarted controller.
    controller_->stop();
    controller_->setDuration(period);
    controller_->start();
  }
  build();
}

Json MSpinner::stateStyle(const ThemeResolver& resolver) const {
  Json merged = Json::object();
  // Appearance comes second, so its entries overwrite layout entries of the same key.
  for (const Json* section : {&props_.variant.layout(), &props_.variant.appearance()}) {
    if (section->is_object()) {
      for (const auto& [key, value] : section->items()) {
        merged[key] = value;
      }
    }
  }
  return StateStyleResolver(resolver).resolve(merged, std::nullopt);
}

int MSpinner::rotationDurationMs() const {
  const ThemeResolver resolver(themeTree());
  const Json style = stateStyle(resolver);
  const Json* value = jsonValueEntry(style, "rotationDuration");
  if (value) {
    if (auto duration = resolver.resolveDimension(*value)) {
      const double rounded = std::round(*duration);
      // Checked after rounding, so 0.4 becomes 0 and falls back to 1000; the upper bound keeps the
      // cast within int.
      if (rounded > 0 && rounded < 1e9) {
        return static_cast<int>(rounded);
      }
    }
  }
  return kDefaultPeriodMs;
}

QSize MSpinner::sizeHint() const {
  // Rounds up so a fractional edge still fits: 24.5 gives a 25 pixel square.
  const int side = static_cast<int>(std::ceil(edge()));
  return {side, side};
}

void MSpinner::build() {
  // Both pointers are cleared at once, so a later tick or getter cannot meet a deleted child.
  delete arc_;
  arc_ = nullptr;
  delete icon_;
  icon_ = nullptr;

  const ThemeResolver resolver(themeTree());
  const Json style = stateStyle(resolver);
  const double side = edge();
  // Must come before buildArc(), which sizes the arc from rect().
  setFixedSize(sizeHint());
  if (!strip(props_.icon).empty()) {
    buildRotatingIcon(side);
  } else {
    buildArc(resolver, style, side);
  }
}

void MSpinner::buildArc(const ThemeResolver& resolver, const Json& style, double edge) {
  std::optional<double> stroke;
  if (const Json* value = jsonValueEntry(style, "strokeWidth")) {
    stroke = resolver.resolveDimension(*value);
  }
  std::optional<QColor> color;
  if (const Json* value = jsonValueEntry(style, "color")) {
    color = resolver.resolveColor(*value);
  }
  std::optional<QColor> track;
  if (const Json* value = jsonValueEntry(style, "trackColor")) {
    track = resolver.resolveColor(*value);
  }
  // Without a resolved stroke, an edge of 24 gives 2, and an edge of 6 gives 1 instead of 0.5.
  arc_ = new IndeterminateArc(stroke.value_or(std::max(edge / 12, 1.0)),
                              color.value_or(kDefaultArcColor), track, this);
  arc_->setGeometry(rect());
  // Qt keeps a child added to an already visible parent hidden until it is shown, as happens after
  // setProps().
  arc_->show();
}

void MSpinner::buildRotatingIcon(double edge) {
  MIconProps icon;
  icon.variant = micon::embeddedIconVariant();
  icon.icon = std::string(strip(props_.icon));
  icon.fillUnset = true;
  icon.width = edge;
  icon.height = edge;
  icon.theme = &themeTree();
  icon_ = new MIcon(std::move(icon), this);
  icon_->setObjectName(QStringLiteral("mspinner-icon"));
  // Continues from the current turn, so a rebuilt icon does not wait at zero for the next tick.
  icon_->setExtraTurn(controller_->currentValue().toDouble());
  icon_->move(0, 0);
  icon_->show();
}

}  // namespace tolm
