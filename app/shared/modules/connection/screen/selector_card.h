// The selector card of the connection screen: a 55-high header (icon, count label,
// value, arrow) and, while open, an in-place menu whose list makes only the rows
// in view, so a menu of a thousand nodes costs what its visible rows cost.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/shared/modules/connection/screen/screen_paint.h"
#include "app/shared/modules/connection/screen/selector_card_metrics.h"

namespace kit {
class ClockAnimation;
}

namespace tolm {
class FocusRing;
}

namespace connection {

// A focusable menu row: Enter or Space activates, arrows, Home and End move among
// the enabled rows, Escape asks the card to close its menu.
class SelectorRow : public screen::SemanticWidget {
 public:
  explicit SelectorRow(QWidget* parent = nullptr);
  virtual bool rowEnabled() const { return true; }
  virtual void activate() = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The ring goes round the row's box, `inset` in from its left and right edges.
  void installRing(double radius, int inset = 0);

 private:
  tolm::FocusRing* ring_ = nullptr;
  QWidget* ringBox_ = nullptr;
  int ringInset_ = 0;
};

// One entry of a menu: its fixed height and how to make its widget.
struct SelectorMenuEntry {
  double height = kSelectorDefaultItemHeight;
  bool countsAsItem = true;
  bool focusable = true;  // enabled rows; headers and disabled rows are skipped
  std::function<QWidget*()> build;
};

struct SelectorCardProps {
  QString semanticsId;
  QString valueSemanticsId;
  QString iconName;
  QString label;
  QString value;
  std::optional<QString> valueSuffix;
  bool showArrow = false;
  bool expanded = false;
  bool enabled = false;
  std::function<void()> onTap;
  std::vector<SelectorMenuEntry> menuItems;
  std::optional<double> itemHeight;
  std::optional<double> menuContentHeight;
  std::optional<double> maxMenuContentHeight;
  std::vector<double> menuHeightStops;
  std::optional<SelectedSpan> selectedSpan;
};

class SelectorMenuList final : public QAbstractScrollArea {
 public:
  SelectorMenuList(std::vector<SelectorMenuEntry> items, double contentHeight, std::optional<SelectedSpan> selected,
                   QWidget* parent = nullptr);

  // Rows made now (those in view and next to it); index -> widget.
  const std::map<int, QWidget*>& liveRows() const { return live_; }
  int offset() const;
  bool initialOffsetApplied() const { return initialApplied_; }
  // Moves the focus from the row at `from` by a key (Up, Down, Home, End).
  void moveFocus(QWidget* from, int key);
  void scrollToRow(int index);
  int indexOf(QWidget* row) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void updateRange();
  void placeRows();

  std::vector<SelectorMenuEntry> items_;
  std::vector<double> tops_;
  double contentHeight_;
  std::optional<SelectedSpan> selected_;
  bool initialApplied_ = false;
  std::map<int, QWidget*> live_;
};

class ConnectionSelectorCard final : public screen::SemanticWidget {
 public:
  explicit ConnectionSelectorCard(QWidget* parent = nullptr);

  void setProps(SelectorCardProps props);
  const SelectorCardProps& props() const { return props_; }
  // The most height the card may take (header included); none: unbounded. The
  // card then takes exactly its header and the menu height that fits.
  void setHeightLimit(std::optional<double> limit);
  // Run by Escape inside the open menu (the screen closes it through its controller).
  std::function<void()> onEscape;

  SelectorMenuSizing sizing() const;
  int menuHeight() const { return menuHeight_; }
  // The height the card heads for (header and menu); height() follows it over 180 ms.
  int targetHeight() const;
  const kit::ClockAnimation& sizeAnimation() const { return *size_; }
  SelectorMenuList* menuList() const { return list_; }
  QWidget* header() const { return header_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutMenu();

  SelectorCardProps props_;
  QWidget* header_ = nullptr;
  QWidget* value_ = nullptr;
  SelectorMenuList* list_ = nullptr;
  std::optional<double> limit_;
  int menuHeight_ = 0;
  kit::ClockAnimation* size_ = nullptr;
};

}  // namespace connection
