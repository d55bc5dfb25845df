#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/component_kit/components/mtabs/mtabs_variants.h"
#include "app/component_kit/core/controller_link.h"
#include "app/component_kit/core/listenable.h"
#include "app/component_kit/tokens/tolm_theme.h"

class QHBoxLayout;

namespace tolm {

// The selected tab index, observable. Whoever creates it disposes it.
class MTabsController : public ValueNotifier<int> {
 public:
  explicit MTabsController(int index = 0) : ValueNotifier(index) {}
};

struct MTabsProps {
  VariantConfig variant = mtabs::getTolmVariant("default-tabs");
  QStringList tabs;
  int selectedIndex = 0;
  std::vector<std::optional<QString>> tabSemanticIdentifiers;
  // Held by the caller, who disposes it after the tabs are gone.
  MTabsController* controller = nullptr;
  std::function<void(int)> onChanged;
  const Json* theme = &tolmTheme();
};

// One tab: its label and the underline along its bottom edge, transparent unless
// selected so that selecting never changes the tab's size. A checkable button for
// accessibility (role button, checked = selected); the tabs decide the check state.
class TabLabel final : public QAbstractButton {
 public:
  struct Look {
    bool selected = false;
    QColor color;
    double fontSize = 16;
    double verticalPadding = 0;
    double indicatorHeight = 2;
    std::optional<double> indicatorWidth;
    QColor indicatorColor;
    bool centred = false;
    std::optional<double> height;  // label box height when the variant sets one
  };

  explicit TabLabel(QWidget* parent = nullptr);
  // Keys pressed on the tab: the row moves the focus or selects (true when used).
  std::function<bool(QKeyEvent*)> onKey;
  void setLook(const Look& look);
  const Look& look() const { return look_; }
  // The underline's rectangle in the tab.
  QRectF indicatorRect() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The widest this tab may be (0: no limit); a longer label ends in "…".
  void setWidthLimit(int limit);
  int widthLimit() const { return widthLimit_; }
  // The label as drawn at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override { QWidget::keyReleaseEvent(event); }

 private:
  QFont labelFont() const;
  Look look_;
  int widthLimit_ = 0;
};

// The kit's row of text tabs with an underline under the selected one. The selection
// lives in an owned controller, in the caller's controller, or (with `onChanged` and
// no controller) in the `selectedIndex` property.
//
// Every tab keeps the width of its label, up to the row's width less room for its
// neighbours (a longer label ends in "…"); a row narrower than its tabs scrolls
// sideways (wheel, or following the keyboard), always shows the selected tab and
// fades out at an edge beyond which more tabs lie.
// Keyboard: Tab reaches the selected tab, the arrow keys, Home and End move between
// tabs, Enter or Space selects the focused one.
class MTabs : public QWidget {
 public:
  explicit MTabs(MTabsProps props, QWidget* parent = nullptr);
  ~MTabs() override;

  void setProps(MTabsProps props);
  const MTabsProps& props() const { return props_; }

  bool isControlledByProp() const { return !props_.controller && props_.onChanged; }
  int effectiveSelectedIndex() const;
  MTabsController* controller() const { return controller_.get(); }
  bool ownsController() const { return controller_.owned(); }
  int hoveredIndex() const { return hovered_; }
  int pressedIndex() const { return pressed_; }
  std::optional<QString> semanticIdentifierAt(int index) const;
  // The tab widgets in order.
  const std::vector<TabLabel*>& tabWidgets() const { return tabs_; }

  // What a tap on tab `index` does.
  void handleTap(int index);
  // Scrolls the row so that tab `index` is in view.
  void scrollToTab(int index);
  // How far the row is scrolled: the x of the row's left edge is -scrollOffset().
  int scrollOffset() const { return offset_; }
  // The faded edges shown where the row goes on (left, right).
  bool fadesLeft() const;
  bool fadesRight() const;
  // How much of each edge fades, and the widest a tab gets next to it.
  static constexpr int kEdgeFade = 16;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void setHovered(int index);
  void setPressed(int index);

 private:
  void makeTabs();
  void rebuild();
  bool handleKey(int index, QKeyEvent* event);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:

  MTabsProps props_;
  ControllerLink<MTabsController> controller_{[this] { rebuild(); }};
  int hovered_ = -1;
  int pressed_ = -1;
  void placeStrip();

  QWidget* strip_ = nullptr;  // the tabs, as wide as their labels need; this clips it
  QWidget* fadeLeft_ = nullptr;
  QWidget* fadeRight_ = nullptr;
  int offset_ = 0;
  QHBoxLayout* row_ = nullptr;
  std::vector<TabLabel*> tabs_;
  std::vector<QWidget*> gaps_;
};

}  // namespace tolm
