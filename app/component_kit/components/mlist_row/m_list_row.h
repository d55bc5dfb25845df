#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/component_kit/components/mlist_row/mlist_row_style.h"
#include "app/component_kit/components/mlist_row/mlist_row_variants.h"
#include "app/component_kit/core/json.h"

namespace tolm {

class StyledText;

struct MListRowProps {
  VariantConfig variant = mlist_row::getTolmVariant("default-list-row");
  std::string labText;
  QWidget* leftSlot = nullptr;   // optional; the row becomes its parent
  QWidget* rightSlot = nullptr;  // none: an empty 0 x 0 box
  std::optional<std::string> height;  // "auto" or a dimension; overrides the layout's
  std::optional<bool> showDivider;    // overrides the appearance's
  std::optional<std::string> semanticIdentifier;
  std::function<void()> onTap;  // makes the whole row a tap target
  const Json* theme = nullptr;  // none: tolmTheme()
};

// A settings-list row: optional left slot, one-line label, a right slot taking the
// rest of the width, and a 1-high divider under it that is always laid out.
class MListRow : public QWidget {
 public:
  static constexpr const char* kDividerKey = "m-list-row-divider";

  explicit MListRow(MListRowProps props, QWidget* parent = nullptr);

  const MListRowProps& props() const { return props_; }

  bool isPressed() const { return pressed_; }
  // Whether the variant's pressed background differs from its base one.
  bool hasPressFeedback() const { return pressFeedback_; }
  const MListRowStyle& currentStyle() const { return style_; }
  // The fixed row height, none for "auto".
  std::optional<double> fixedHeight() const { return fixedHeight_; }
  QWidget* divider() const { return divider_; }
  StyledText* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setPressed(bool pressed);
  void applyStyle();

  MListRowProps props_;
  MListRowStyle style_;
  bool pressed_ = false;
  bool pressFeedback_ = false;
  bool showDivider_ = true;
  std::optional<double> fixedHeight_;
  StyledText* label_ = nullptr;
  QWidget* divider_ = nullptr;
};

}  // namespace tolm
