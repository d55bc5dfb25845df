#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "app/component_kit/components/mpopup_menu/box_shadow_painter.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_option.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_style.h"
#include "app/component_kit/components/mpopup_menu/mpopup_menu_variants.h"

class QScrollArea;

namespace tolm {

class StyledText;

struct MPopupMenuProps {
  VariantConfig variant = mpopup_menu::getTolmVariant("default-popup-menu");
  std::vector<MPopupMenuOption> items;
  int selectedIndex = -1;  // -1 (or any index without an option): none
  const Json* theme = nullptr;  // none: tolmTheme()
  std::optional<double> iconSize;  // none: 20
  std::function<void(const MPopupMenuOption&)> onItemSelected;
  bool noShadow = false;
  // Escape pressed in the menu: the caller closes it. A menu shown as its own
  // window also closes itself.
  std::function<void()> onDismiss;
};

// One option row of a popup menu.
class MPopupMenuItem : public QAbstractButton {
 public:
  MPopupMenuItem(const MPopupMenuOption& option, bool selected, const MPopupMenuStyle& style, const Json& theme,
                 double iconSize, QWidget* parent);

  bool isSelected() const { return selected_; }
  QColor textColor() const;
  QColor iconColor() const;
  StyledText* label() const { return label_; }
  QWidget* icon() const { return icon_; }
  void setSelected(bool selected);
  // Keys pressed on the option; the menu moves the focus, selects or closes.
  std::function<bool(QKeyEvent*)> onKey;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MPopupMenuOption option_;
  bool selected_;
  const MPopupMenuStyle* style_;
  const Json* theme_;
  double iconSize_;
  StyledText* label_ = nullptr;
  QWidget* icon_ = nullptr;
};

// The body of a drop-down menu: a rounded card, optionally shadowed, with a
// scrolling list of options; a tap highlights the option and reports it. Placing
// and closing the menu belong to the caller.
//
// Keyboard: the arrow keys, Home and End move the focus between options (with a
// focus ring), Enter or Space selects the focused one, Escape asks to close.
class MPopupMenu : public QWidget {
 public:
  static constexpr const char* kCardKey = "m-popup-menu-card";

  explicit MPopupMenu(MPopupMenuProps props, QWidget* parent = nullptr);

  const MPopupMenuProps& props() const { return props_; }

  // A new `selectedIndex` from the caller; the highlight follows it only when it
  // differs from the one given before.
  void setSelectedIndex(int selectedIndex);
  int effectiveSelectedIndex() const { return previewSelectedIndex_; }

  const MPopupMenuStyle& menuStyle() const { return style_; }
  // None with noShadow.
  std::optional<SoftShadow> shadow() const;
  QWidget* card() const { return card_; }
  QScrollArea* scrollArea() const { return scroll_; }
  const std::vector<MPopupMenuItem*>& items() const { return items_; }

  QSize sizeHint() const override;

  // Gives option `index` the keyboard focus and scrolls it into view.
  void focusOption(int index, Qt::FocusReason reason = Qt::OtherFocusReason);
  // Gives the selected option (else the first) the keyboard focus, scrolled into
  // view; a menu shown as a popup does this itself.
  void takeFocus(Qt::FocusReason reason = Qt::PopupFocusReason);
  // What Escape does.
  void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void handleTap(int index);
  bool handleKey(int index, QKeyEvent* event);
  void relayout();

  MPopupMenuProps props_;
  MPopupMenuStyle style_;
  int previewSelectedIndex_;
  QWidget* card_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<MPopupMenuItem*> items_;
};

}  // namespace tolm
