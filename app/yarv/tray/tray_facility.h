// What the tray needs of the desktop's notification area: an icon named by its
// asset path, an (always empty) tool tip, a menu of rows that can be updated while
// open and popped up at the icon, and reports of icon clicks, row clicks and the
// menu's closing.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "app/kit/future.h"
#include "app/yarv/tray/tray_menu_item.h"

namespace yarv {

struct TrayListener {
  std::function<void()> onLeftMouseDown;
  std::function<void()> onRightMouseDown;
  std::function<void()> onMenuClosed;
  // A row with its own handler (selection and checkbox rows) is reported here
  // first, then to onRowClicked.
  std::function<void(const TrayRow& row)> onCheckboxRowClicked;
  std::function<void(const TrayRow& row)> onRowClicked;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  virtual void setIcon(const QString& assetPath) = 0;
  virtual void setToolTip(const QString& text) = 0;
  virtual void setMenu(std::vector<TrayRow> rows) = 0;
  // Completes once the menu is shown (or could not be).
  virtual kit::Task<void> popUpMenu() = 0;
  virtual void setListener(TrayListener listener) = 0;
};

}  // namespace yarv
