#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "app/component_kit/components/mbutton_set/mbutton_set_data.h"
#include "app/component_kit/core/json.h"
#include "app/component_kit/theme/theme_resolver.h"

class QVariantAnimation;

namespace tolm {

class FocusRing;

// What a button looks like in its current state, resolved from its state style.
struct MButtonSetItemLook {
  QColor background;
  QColor border;
  QColor label;
  double borderWidth = 0;
  double radius = 0;
  double horizontalPadding = 0;
  double verticalPadding = 0;
  double fontSize = 14;
  int fontWeight = 400;
  double iconSize = 16;
  double iconGap = 8;
  Qt::Alignment textAlign = Qt::AlignHCenter;
  std::optional<double> fixedWidth;
  std::optional<double> fixedHeight;
  int maxLines = 1;
  std::string overflow;  // "clip", "visible" or anything else for an ellipsis
  std::optional<double> minWidth, maxWidth, minHeight, maxHeight;
  double loadingSize = 12;
  QColor loadingColor;
};

// One button of a button set: tracks hover, press and focus, resolves its state
// style on every change and paints itself. Colour changes animate over 120 ms.
class MButtonSetItem : public QWidget {
 public:
  static constexpr int kAnimationMs = 120;

  // `style` is the merged item style, `resolver` the set's (it must outlive the
  // item's build), `fill` whether the set stretches its buttons, `onTap` absent for
  // buttons that do nothing.
  MButtonSetItem(int index, MButtonSetDataItem data, Json style, const Json& theme, bool fill,
                 std::optional<std::string> forcedState, std::function<void(int)> onTap,
                 QWidget* parent = nullptr);
  ~MButtonSetItem() override;

  int index() const { return index_; }
  const MButtonSetDataItem& data() const { return data_; }
  bool isInert() const;  // loading, disabled or forced disabled
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool focusHighlight() const { return focusHighlight_; }
  // The focus ring shows on an enabled button with its keyboard highlight or forced
  // "focus".
  bool showsFocusRing() const;
  FocusRing* focusRing() const { return focusRing_; }

  std::optional<std::string_view> stateKey() const;
  Json stateStyle() const;  // resolved for the current state
  const MButtonSetItemLook& look() const { return look_; }
  // The colours on screen now (mid-animation they lie between two looks).
  QColor shownBackground() const;
  double loadingRingEdge() const { return look_.loadingSize; }

  // The tap action, as a keyboard or accessibility activation does it.
  void activate() { tap(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void rebuild(bool animate);
  QSizeF contentSize() const;
  double leastFlexibleWidth() const;
  // The trimmed label; line breaks become QChar::LineSeparator or spaces.
  QString labelText() const;
  QStringList labelLines() const;
  QFont labelFont() const;
  void tap();

  int index_;
  MButtonSetDataItem data_;
  Json style_;
  const Json* theme_;
  bool fill_;
  std::optional<std::string> forcedState_;
  std::function<void(int)> onTap_;

  bool hovered_ = false;
  bool pressed_ = false;
  bool focusHighlight_ = false;
  bool focused_ = false;

  MButtonSetItemLook look_;
  MButtonSetItemLook from_;  // the look the animation starts from
  QVariantAnimation* transition_ = nullptr;
  QVariantAnimation* ring_ = nullptr;  // the loading ring's own motion
  std::optional<QImage> icon_;
  FocusRing* focusRing_ = nullptr;  // drawn while showsFocusRing()
};

}  // namespace tolm
