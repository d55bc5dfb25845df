#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"
#include "app/component_kit/variants/variant_config.h"

class QVariantAnimation;

namespace tolm {

class IndeterminateArc;
class MIcon;

// Properties of a spinner.
struct MSpinnerProps {
  VariantConfig variant;        // mspinner::getTolmVariant(...) or an MSpinnerVariantConfig
  std::optional<double> size;   // edge of the square; none = 24
  std::string icon;             // icon name or image path; blank = the arc
  const Json* theme = nullptr;  // token tree; nullptr means tolmTheme()
};

// The kit's busy indicator (object name "mspinner"): a square holding either the
// indeterminate arc ("mspinner-arc") or an icon turning once per period
// ("mspinner-icon"). Its content is a child widget, so each frame repaints only the
// spinner's own square.
class MSpinner : public QWidget {
 public:
  static constexpr double kDefaultEdge = 24;
  static constexpr int kDefaultPeriodMs = 1000;

  explicit MSpinner(MSpinnerProps props, QWidget* parent = nullptr);
  ~MSpinner() override;

  const MSpinnerProps& props() const { return props_; }
  // New properties: the content is rebuilt; the turn restarts only when the period
  // changes.
  void setProps(MSpinnerProps props);

  // The variant's layout and appearance merged (appearance wins) and state-resolved
  // with no state.
  Json stateStyle(const ThemeResolver& resolver) const;
  // Milliseconds per turn: "rotationDuration" rounded, when above 0; else 1000.
  int rotationDurationMs() const;

  double edge() const { return props_.size.value_or(kDefaultEdge); }
  const QVariantAnimation* controller() const { return controller_; }
  // Exactly one of these is set.
  const IndeterminateArc* arc() const { return arc_; }
  const MIcon* rotatingIcon() const { return icon_; }

  QSize sizeHint() const override;

 private:
  const Json& themeTree() const;
  void build();
  void buildArc(const ThemeResolver& resolver, const Json& style, double edge);
  void buildRotatingIcon(double edge);

  MSpinnerProps props_;
  QVariantAnimation* controller_ = nullptr;
  IndeterminateArc* arc_ = nullptr;
  MIcon* icon_ = nullptr;
};

}  // namespace tolm
