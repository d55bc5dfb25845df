// The tray's model and adapter over the connection rig, on virtual time, with the
// recording tray facility and scripted controller steps where a test needs them.
#pragma once

#include <QLocale>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tray/tray_manager_util.h"
#include "app/yarv/tray/tray_menu_manager.h"
#include "tests/app/shared/modules/connection/control/selection_fixture.h"
#include "tests/support/recording_tray_facility.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace yarv {

class TrayFixture : public connection::SelectionFixture {
 public:
  using D = connection::VpnDisplayState;

  TrayFixture() {
    i18n::translator().registerTables(i18n::Languages::keys());
    i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  // Builds the model and the adapter; `actions` replaces controller steps.
  void start(TrayActions actions = {}) {
    TrayMenuDeps deps;
    deps.controller = rig.controller.get();
    deps.tray = &tray;
    deps.virtualNetwork = rig.virtualNetwork.get();
    deps.latency = rig.latency.get();
    deps.traffic = &rig.traffic;
    deps.vpnRetrying = [this] { return retrying; };
    deps.isDark = [this] { return dark; };
    deps.assetExists = [this](const QString& path) { return !missingAssets.contains(path); };
    deps.fetchNodes = fetchNodes;
    deps.isChinese = &chinese;
    deps.log = [this](const QString& level, const QString& tag, const QString& text) {
      logs << level + "|" + tag + "|" + text;
    };
    deps.exit.disconnect = [this] { return exitDisconnect ? exitDisconnect() : c().userDisconnect(); };
    deps.exit.stopVpn = [this]() -> kit::Task<void> {
      ++exitStops;
      co_return;
    };
    deps.exit.endProcess = [this](int code) { exitCodes.push_back(code); };
    menu = std::make_unique<TrayMenuManager>(deps);
    util = std::make_unique<TrayManagerUtil>(*menu, facility, std::move(actions));
    util->setAssetRoot("/app/assets/");
    menu->init(util.get());
    util->init(menu->getCurrentTrayIconPath(c().vpnDisplayState.value()), menu->buildMenu());
    loop.drain();
  }
  // The icon is clicked and the pop-up returns at once.
  void openMenu() {
    facility.listener.onLeftMouseDown();
    loop.drain();
  }
  // Two networks, "n1" selected with nodes a and b.
  void selectFirst() {
    rig.virtualNetwork->networkList.assign({network("n1", 2), network("n2", 1)});
    connection::VpnConnectionController::setNetwork(c().selectedNetwork, network("n1", 2));
    c().serviceNodeList.assign({node("a", "Alpha"), node("b", "Beta")});
    connection::VpnConnectionController::setNode(c().selectedServer, node("a", "Alpha"));
  }
  QString label(const QString& key) const {
    const auto* row = facility.row(key);
    return row ? row->label : QString("<missing>");
  }
  bool disabled(const QString& key) const {
    const auto* row = facility.row(key);
    return row == nullptr || row->disabled;
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& row : facility.rows) out << row.key;
    return out;
  }

  TrayController tray{[] { return QString(); }};
  testsupport::RecordingTrayFacility facility;
  kit::Observable<bool> chinese{false};
  bool retrying = false;
  bool dark = false;
  QStringList missingAssets;
  QStringList logs;
  std::function<kit::Task<std::pair<std::optional<std::vector<connection::ServiceNodeInfo>>, QString>>(std::string)>
      fetchNodes;
  // Exit's steps: the disconnect (the controller's unless set), the tunnel stops
  // and the process ends seen.
  std::function<kit::Task<bool>()> exitDisconnect;
  int exitStops = 0;
  std::vector<int> exitCodes;
  std::unique_ptr<TrayMenuManager> menu;
  std::unique_ptr<TrayManagerUtil> util;
};

}  // namespace yarv
