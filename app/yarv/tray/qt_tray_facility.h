// The tray facility over QSystemTrayIcon (StatusNotifierItem when a watcher runs on
// the session bus, XEmbed otherwise) with a menu of our own: never the icon's
// context menu, popped up at the icon after the caller's refresh. The status
// header and the selection rows are widget rows that keep the menu open; an
// open menu is rebuilt in place.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/yarv/tray/tray_facility.h"

class QSystemTrayIcon;

namespace yarv {

// The artwork behind an asset path of the tray ("packages/shared/assets/images/
// yarv_logo_connected.png", "<root>/packages/shared/assets/icons/space_my.png"):
// a resource path, empty when there is none.
QString trayArtworkFor(const QString& assetPath);
bool trayArtworkExists(const QString& assetPath);
QIcon trayIconFor(const QString& assetPath);
// The desktop's appearance is dark, from the palette (Qt 6.4 has no colour-scheme API).
bool paletteIsDark();

// The menu itself, open for the sheets and tests: rows become actions and widgets.
// Rows of the same keys and types as before are updated in place, so an open
// submenu stays open while latencies and traffic change.
class TrayMenuView final : public QMenu {
 public:
  explicit TrayMenuView(QWidget* parent = nullptr);
  void setRows(const std::vector<TrayRow>& rows);
  // Called for every row click the menu reports, with the row as last set.
  std::function<void(const TrayRow& row, bool ownHandler)> onRow;

 private:
  struct Entry {
    TrayRow row;
    QAction* action = nullptr;
    QWidget* widget = nullptr;
    QMenu* submenu = nullptr;
  };
  void fill(QMenu* menu, const std::vector<TrayRow>& rows);
  void updateRows(const std::vector<TrayRow>& rows);
  void report(const QString& key, bool ownHandler);

  QString signature_;
  std::map<QString, Entry> entries_;
};

class QtTrayFacility final : public QObject, public TrayFacility {
 public:
  explicit QtTrayFacility(QObject* parent = nullptr);
  ~QtTrayFacility() override;

  void setIcon(const QString& assetPath) override;
  void setToolTip(const QString& text) override;
  void setMenu(std::vector<TrayRow> rows) override;
  kit::Task<void> popUpMenu() override;
  void setListener(TrayListener listener) override;

  QSystemTrayIcon* trayIcon() const { return icon_; }
  TrayMenuView* menu() const { return menu_.get(); }

 private:
  QSystemTrayIcon* icon_;
  std::unique_ptr<TrayMenuView> menu_;
  TrayListener listener_;
};

}  // namespace yarv
