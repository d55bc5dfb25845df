// The tray menu as the Qt facility draws it, in every status state, with its
// submenus (values, tones, space headers, long names), English and Chinese; and
// the tray icons light and dark.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QPainter>
#include <QTemporaryDir>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/yarv/tray/qt_tray_facility.h"
#include "app/yarv/tray/tray_controller.h"
#include "app/yarv/tray/tray_manager_util.h"
#include "app/yarv/tray/tray_menu_manager.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"

using namespace yarv;
using connection::NetworkInfo;
using connection::ServiceNodeInfo;
using D = connection::VpnDisplayState;

namespace {

// Starts from the rig's network and overwrites the fields that the sheet varies. Automatic
// selection is switched on whatever the arguments, and the three space fields default to empty
// strings, so a network such as "n3" below is drawn without a space.
NetworkInfo net(const std::string& id, const std::string& name, int nodes, const std::string& space = {},
                const std::string& spaceType = {}, const std::string& spaceName = {}) {
  NetworkInfo n = testsupport::VpnRig::network(id);
  n.set_name(name);
  n.set_availablenodecount(nodes);
  n.set_enableautoselect(true);
  n.set_spaceid(space);
  n.set_spacetype(spaceType);
  n.set_spacename(spaceName);
  return n;
}

ServiceNodeInfo nodeNamed(const std::string& id, const std::string& name) {
  ServiceNodeInfo n = testsupport::VpnRig::node(id);
  n.set_name(name);
  return n;
}

// Draws the rows in a short-lived view and keeps a picture of it. Pending events are processed
// after the popup so that the view has been shown and laid out before the grab. The label holds
// its own pixmap and therefore outlives the view, which ends with this function.
QLabel* grabMenu(const std::vector<TrayRow>& rows) {
  TrayMenuView view;
  view.setRows(rows);
  view.popup(QPoint(0, 0));
  QApplication::processEvents();
  auto* label = new QLabel;
  label->setPixmap(view.grab());
  view.hide();
  return label;
}

// Paints the icon on a background that matches its theme. The 32-pixel icon sits in a 40-pixel
// canvas with a margin of 4 on each side (4 + 32 + 4).
QLabel* iconCell(const QString& asset, bool dark) {
  auto* label = new QLabel;
  QPixmap canvas(40, 40);
  canvas.fill(dark ? QColor("#1F1F1F") : QColor("#FFFFFF"));
  QPainter p(&canvas);
  trayIconFor(asset).paint(&p, QRect(4, 4, 32, 32));
  // Painting must be finished before the pixmap is handed to the label, because a pixmap should
  // not be shared while a painter is still active on it.
  p.end();
  label->setPixmap(canvas);
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the callback, so the directory still exists for as long as the storage opened
  // in it is used by the page.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "tray_menu", [&](sheet::Sheet& page) {
    testsupport::VirtualLoop loop;
    // Blocks until the storage is open, so the rigs and controllers built below start with it
    // ready.
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    i18n::translator().registerTables(i18n::Languages::keys());

    // Both languages get their own rig, controllers and facility, so no selection, sample or open
    // menu from the English pass reaches the Chinese one. The locale is set first because the menu
    // texts are built from it.
    for (bool chinese : {false, true}) {
      i18n::translator().setLocale(chinese ? QLocale(QLocale::Chinese, QLocale::China)
                                           : QLocale(QLocale::English, QLocale::UnitedStates));
      const QString tag = chinese ? " (zh)" : " (en)";
      testsupport::VpnRig rig;
      TrayController tray([] { return QString(); });
      testsupport::RecordingTrayFacility facility;
      TrayMenuDeps deps;
      deps.controller = rig.controller.get();
      deps.tray = &tray;
      deps.virtualNetwork = rig.virtualNetwork.get();
      deps.latency = rig.latency.get();
      deps.traffic = &rig.traffic;
      deps.log = [](const QString&, const QString&, const QString&) {};
      deps.exit = testsupport::exitNotTaken();
      TrayMenuManager menu(deps);
      TrayManagerUtil util(menu, facility);
      // The two objects need each other: the adapter takes the menu in its constructor, and the
      // menu gets the adapter here. This comes before the adapter's own init, which is given the
      // first icon path and the first built menu.
      menu.init(&util);
      util.init(menu.getCurrentTrayIconPath(D::idle), menu.buildMenu());
      tray.login();
      auto& c = *rig.controller;

      // Signed in, nothing selected yet.
      rig.virtualNetwork->networkList.assign({net("n1", "Office", 3)});
      // Opens the menu, which then stays open until onMenuClosed at the end of the pass. That
      // matters because a closed menu is not rebuilt, so the state changes below would not reach
      // facility.rows.
      facility.listener.onLeftMouseDown();
      loop.drain();
      page.addRow("no selection" + tag, {{"menu", grabMenu(facility.rows)}});

      const std::string longName = chinese ? "研发中心跨区域高可用专线网络（上海-法兰克福-圣何塞）"
                                           : "Research and development cross-region high availability backbone";
      // The list mixes the cases that change a row's look: two networks sharing one space, a name
      // too long for a normal row, no available nodes, a second space of another type, and an
      // empty name. "n3" and "n5" have no space.
      rig.virtualNetwork->networkList.assign(
          {net("n1", "Office", 3, "s1", "enterprise", chinese ? "星河科技" : "Starlight Inc."),
           net("n2", longName, 12, "s1", "enterprise", chinese ? "星河科技" : "Starlight Inc."),
           net("n3", "Lab", 0), net("n4", chinese ? "家庭" : "Home", 1, "s2", "personal", "Alice"),
           net("n5", "", 2)});
      // Index 1 is "n2", the network with the long name, so the rows that show the current
      // selection are drawn with it too.
      connection::VpnConnectionController::setNetwork(c.selectedNetwork,
                                                       rig.virtualNetwork->networkList.value()[1]);
      c.serviceNodeList.assign({nodeNamed("a", "Tokyo 1"), nodeNamed("b", chinese ? "香港 2" : "Hong Kong 2"),
                                nodeNamed("c", longName), nodeNamed("d", ""), nodeNamed("e", "Paris")});
      connection::VpnConnectionController::setNode(c.selectedServer, nodeNamed("b", "Hong Kong 2"));
      using S = connection::NodeLatencyStatus;
      // The samples give the latency column different cases: a low value, a high value, a timeout
      // and an unsupported node, the last two without a number. Node "d" gets no sample, so a node
      // that was never measured is drawn as well.
      rig.latency->samples().set("a", {S::ok, 38, 1});
      rig.latency->samples().set("b", {S::ok, 720, 1});
      rig.latency->samples().set("c", {S::timeout, std::nullopt, 1});
      rig.latency->samples().set("e", {S::unsupported, std::nullopt, 1});
      rig.traffic.uploadTotal.set("12.40");
      rig.traffic.uploadUnit.set("MB");
      rig.traffic.downloadTotal.set("1.02");
      rig.traffic.downloadUnit.set("GB");
      loop.drain();

      const std::pair<const char*, D> states[] = {
          {"disconnected", D::disconnected}, {"connecting", D::connecting}, {"connected", D::connected},
          {"disconnecting", D::disconnecting}, {"reconnecting", D::reconnecting}, {"unhealthy", D::unhealthy}};
      std::vector<sheet::Sheet::Cell> row1;
      std::vector<sheet::Sheet::Cell> row2;
      int i = 0;
      for (const auto& [name, state] : states) {
        rig.vpn->setDisplayDirectly(state);
        // Connected is the state whose metrics row includes a latency. With a probe value set, the
        // row can show 46 ms instead of the "-- ms" used before a measurement.
        if (state == D::connected) c.updateUdpProbeLatency(46);
        loop.drain();
        (i++ < 3 ? row1 : row2).push_back({name, grabMenu(facility.rows)});
      }
      page.addRow("states" + tag, row1);
      page.addRow("states" + tag, row2);

      // The loop ended on unhealthy, so the switching header is drawn over that state. The flag is
      // cleared afterwards and the display set to connected, because a running switch would leave
      // the submenu rows disabled.
      c.isConnectionTransactionInProgress.set(true);
      loop.drain();
      page.addRow("switching" + tag, {{"menu", grabMenu(facility.rows)}});
      c.isConnectionTransactionInProgress.set(false);
      rig.vpn->setDisplayDirectly(D::connected);
      loop.drain();
      // Looked up after the drain, so the submenus come from the rebuilt connected menu and not
      // from the switching one drawn before.
      const TrayRow* networks = facility.row("network_selection");
      const TrayRow* nodes = facility.row("node_selection");
      page.addRow("submenus" + tag, {{"networks (space headers)", grabMenu(networks->submenu)},
                                      {"nodes (latency tones)", grabMenu(nodes->submenu)}});
      // Closes the menu while the rig and the adapter still exist, which ends the latency watch
      // that opening it began.
      facility.listener.onMenuClosed();
      loop.drain();
    }
    std::vector<sheet::Sheet::Cell> icons;
    for (const char* state : {"connected", "error", "disconnected", "no_login"}) {
      const QString asset = QString("packages/shared/assets/images/yarv_logo_%1.png").arg(state);
      icons.push_back({state, iconCell(asset, false)});
      // QString::replace changes the string in place, so it works on a copy: "yarv_logo_error.png"
      // becomes "yarv_logo_error_dark.png" while the light path stays as it was.
      icons.push_back({QString(state) + " dark", iconCell(QString(asset).replace(".png", "_dark.png"), true)});
    }
    page.addRow("icons", icons);
    page.keepNaturalWidth();
  });
}
