// The tray menu's keys, its model items and the rows handed to the tray facility.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace yarv {

enum class TrayMenuKey {
  networkSelection,
  nodeSelection,
  systemProxy,
  accountSettings,
  openMain,
  moreSettings,
  privacyCheck,
  exit,
  unknown
};

QString trayMenuKeyValue(TrayMenuKey key);
// The first key whose value is `value`, else unknown.
TrayMenuKey trayMenuKeyFromValue(const QString& value);

struct TrayMenuItem {
  QString key;
  QString label;
  bool enabled = true;
  bool isSeparator = false;
  std::vector<TrayMenuItem> children;
  bool isCheckbox = false;
  bool checked = false;
  std::optional<connection::NetworkInfo> network;
  std::optional<connection::ServiceNodeInfo> node;
  bool closeMenuOnClick = false;
  bool isSpaceHeader = false;
  QString iconName;
  QString valueText;
  QString valueTone;
};

struct TrayNetworkNodeTarget {
  connection::NetworkInfo network;
  connection::ServiceNodeInfo node;
};

// One row as the facility draws it. `type`: "normal", "separator", "checkbox",
// "persistentCheckbox", "valueSubmenu", "statusHeader", "spaceHeader".
struct TrayRow {
  int id = 0;
  QString key;
  QString type;
  QString label;
  QString toolTip;
  QString icon;
  bool checked = false;
  bool disabled = false;
  std::vector<TrayRow> submenu;
};

}  // namespace yarv
