// One rebuild of the open tray menu (model, conversion to rows, the Qt menu's
// update) with 40 networks in 4 spaces and 100 nodes in the selected network.
// Run offscreen: QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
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

namespace {

using namespace yarv;

// The Qt menu behind the facility operations the rebuild uses.
class MenuFacility final : public TrayFacility {
 public:
  void setIcon(const QString&) override {}
  void setToolTip(const QString&) override {}
  // Passes the rows to the real menu view, so the cost of updating it is part of what is measured.
  void setMenu(std::vector<TrayRow> rows) override { view.setRows(rows); }
  kit::Task<void> popUpMenu() override { co_return; }
  // Kept so that the benchmark can play the user's part itself, calling the click and menu-closed
  // handlers directly.
  void setListener(TrayListener value) override { listener = std::move(value); }
  TrayMenuView view;
  TrayListener listener;
};

void BM_OpenMenuRebuild(benchmark::State& state) {
  QTemporaryDir dir;
  testsupport::VirtualLoop loop;
  QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
  i18n::translator().registerTables(i18n::Languages::keys());
  i18n::translator().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  {
    // The rig and everything built on it live in this inner block, so they are destroyed before
    // the storage is closed below.
    testsupport::VpnRig rig;
    TrayController tray([] { return QString(); });
    MenuFacility facility;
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
    // The two objects need each other: util takes menu in its constructor, and menu learns of util
    // here. After that util gets its first icon and menu. Both are declared after the facility, so
    // they are gone before it is.
    menu.init(&util);
    util.init(menu.getCurrentTrayIconPath(connection::VpnDisplayState::idle), menu.buildMenu());
    tray.login();

    std::vector<connection::NetworkInfo> networks;
    // The remainder spreads the networks evenly: net0, net4 up to net36 fall into space0, ten to a
    // space, and space0 alone is of the enterprise type. Node counts run from 5 to 44.
    for (int i = 0; i < 40; ++i) {
      auto n = testsupport::VpnRig::network("net" + std::to_string(i));
      n.set_name("Network " + std::to_string(i));
      n.set_availablenodecount(5 + i);
      n.set_enableautoselect(true);
      n.set_spaceid("space" + std::to_string(i % 4));
      n.set_spacetype(i % 4 == 0 ? "enterprise" : "personal");
      n.set_spacename("Space " + std::to_string(i % 4));
      networks.push_back(n);
    }
    rig.virtualNetwork->networkList.assign(networks);
    // The first network of the list is made the selected one, and the nodes assigned below go to
    // the controller's list for it.
    connection::VpnConnectionController::setNetwork(rig.controller->selectedNetwork, networks[0]);
    std::vector<connection::ServiceNodeInfo> nodes;
    for (int i = 0; i < 100; ++i) {
      auto n = testsupport::VpnRig::node("node" + std::to_string(i));
      n.set_name("Node " + std::to_string(i));
      nodes.push_back(n);
      // Gives each node a latency of its own, from 20 for the first to 20 + 99 * 7 = 713 for the
      // last.
      rig.latency->samples().set(n.id(), {connection::NodeLatencyStatus::ok, 20 + i * 7, 1});
    }
    rig.controller->serviceNodeList.assign(nodes);
    rig.vpn->setDisplayDirectly(connection::VpnDisplayState::connected);
    // Stands in for the click on the tray icon. The matching onMenuClosed comes after the timed
    // loop, so the rebuilds are measured between the two.
    facility.listener.onLeftMouseDown();
    // Work queued by the setup is done here, before timing starts, and does not fall into the
    // first iteration.
    loop.drain();

    int latency = 1;
    for (auto _ : state) {
      // The value goes up on each pass, so each update is a real change. The drain that follows
      // belongs to the timed part, because it runs the work the change has queued.
      rig.controller->updateUdpProbeLatency(latency++);
      loop.drain();
    }
    // The menu's total, not the difference over the timed loop, so rebuilds it counted during
    // setup are included.
    state.counters["rebuilds"] = menu.rebuildCount();
    facility.listener.onMenuClosed();
  }
  app::AppStorage::close();
}
BENCHMARK(BM_OpenMenuRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A full QApplication and not the core one, because the menu view is made of widgets.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
