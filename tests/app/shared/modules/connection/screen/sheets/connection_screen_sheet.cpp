// Picture sheets of the connection screen, in English and Chinese at 320 and 416
// wide: every display state (a switch too), both menus open with space headers and
// the selection scrolled into view, long names, no available network, the overview
// with its address rows open, and the focus ring on a menu row. Each cell is the
// screen over its own connection rig, drawn offscreen. Writes
// connection_screen_states_<lang>.png and connection_screen_menus_<lang>.png, and
// every cell alone under connection_screen/.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QTest>
#include <QDateTime>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/screen/card_list_connection_layout.h"
#include "app/shared/modules/connection/screen/common_connection_widget.h"
#include "app/shared/modules/connection/screen/connection_overview_card.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace connection;
using D = VpnDisplayState;
using testsupport::VpnRig;

// Lives at namespace scope because the i18n module is handed its address; main takes the pointer
// back before it returns.
i18n::MemoryLanguageHost languageHost;

// Called for each picture, so it has to be repeatable. The host gets its locale before it is
// installed, and the tables are registered before the translator is switched to the locale.
void useLanguage(bool chinese) {
  const QLocale locale =
      chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English, QLocale::UnitedStates);
  languageHost.applyLocale(locale);
  i18n::setLanguageHost(&languageHost);
  i18n::translator().registerTables(i18n::Languages::keys());
  i18n::translator().setLocale(locale);
}

NetworkInfo net(const std::string& id, const std::string& name, int64_t nodes, const std::string& space = {},
                const std::string& type = {}, const std::string& spaceName = {}) {
  NetworkInfo n = VpnRig::network(id);
  n.set_name(name);
  n.set_availablenodecount(nodes);
  n.set_spaceid(space);
  n.set_spacetype(type);
  n.set_spacename(spaceName);
  return n;
}

ServiceNodeInfo node(const std::string& id, const std::string& name) {
  ServiceNodeInfo n = VpnRig::node(id);
  n.set_name(name);
  return n;
}

// One screen with its own loop and connection rig. Member order matters: the page is declared last
// and so is destroyed first, while the rig objects it was given by raw pointer still exist.
struct Scene {
  testsupport::VirtualLoop loop;
  VpnRig rig;
  std::unique_ptr<CommonConnectionWidget> page;

  VpnConnectionController& c() { return *rig.controller; }
  // Work can bounce between the two queues: a task on the virtual loop may post a Qt event, and
  // handling that may queue another task. Three rounds let such short chains finish before the
  // next step or the picture.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop.drain();
      QApplication::processEvents();
    }
  }
  // The usual starting data: two networks with the first selected, and a node list marked as
  // loaded. With nodeCount 0 the list is empty but still loaded, which is a different state from
  // one that is yet to arrive.
  void standard(bool chinese, int nodeCount = 3) {
    rig.virtualNetwork->networkList.assign(
        {net("office", chinese ? "上海办公网" : "Office", 3), net("lab", chinese ? "实验网络" : "Lab", 2)});
    VpnConnectionController::setNetwork(c().selectedNetwork, rig.virtualNetwork->networkList.at(0));
    std::vector<ServiceNodeInfo> nodes;
    const char* en[] = {"Tokyo", "Singapore", "Frankfurt"};
    const char* zh[] = {"东京", "新加坡", "法兰克福"};
    for (int i = 0; i < nodeCount; ++i) {
      // The first three nodes have real names, and later ones are numbered from their index, so
      // the fourth is "Node 3" or "节点 3". The ids n0, n1 and so on are what the latency samples
      // are keyed by.
      nodes.push_back(node("n" + std::to_string(i),
                           i < 3 ? (chinese ? zh[i] : en[i]) : (chinese ? "节点 " : "Node ") + std::to_string(i)));
    }
    c().serviceNodeList.assign(nodes);
    c().serviceNodeListLoaded.set(true);
  }
  // Fills in a running connection. It ends by setting the display state to connected, so a cell
  // that wants another state with the same addresses and traffic has to set that state after this
  // call.
  void connected() {
    const auto origin = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    // A fixed wall time keeps the pictures the same from run to run. The connection began 3 * 3600
    // + 5 * 60 + 9 = 11,109 seconds before it, so the duration reads 03:05:09.
    loop.clock().setWallTime(origin);
    rig.vpn->connectedAtMs().set(origin.toMSecsSinceEpoch() - (3 * 3600 + 5 * 60 + 9) * 1000);
    rig.virtualNetwork->dnsServers = {"10.20.0.2", "10.20.0.3"};
    rig.virtualNetwork->routedNetwork = "10.20.0.0/16,172.16.0.0/12,192.168.50.0/24";
    rig.virtualNetwork->clientVirtualIP.set("10.20.3.17");
    rig.traffic.uploadSpeed.set("12 KB/s");
    rig.traffic.downloadSpeed.set("1.35 MB/s");
    rig.traffic.uploadTotal.set("2.40");
    rig.traffic.uploadUnit.set("MB");
    rig.traffic.downloadTotal.set("318.22");
    rig.traffic.downloadUnit.set("MB");
    rig.vpn->setDisplayDirectly(D::connected);
    c().updateUdpProbeLatency(23);
  }
  // Builds the page over the rig. The cells call it with 0 by 0 because writeSheet gives the page
  // its real size afterwards. What a cell sets before this call is there when the page is built;
  // what it sets later reaches the page as a change.
  void open(int width, int height) {
    CommonConnectionConfig config;
    config.vpn = rig.controller;
    config.latency = rig.latency.get();
    config.virtualNetwork = rig.virtualNetwork.get();
    config.traffic = &rig.traffic;
    config.log = rig.log;
    page = std::make_unique<CommonConnectionWidget>(QMargins(0, 0, 0, 24), config);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor("#F5F7FA"));
    page->setPalette(palette);
    page->resize(width, height);
    page->show();
    page->activateWindow();
    // Keyboard focus needs an active window, and offscreen there is no window manager or user to
    // activate one.
    QApplication::setActiveWindow(page.get());
    settle();
  }
  CardListConnectionLayout& cards() { return *page->cards(); }
  CommonConnectionController& pageController() { return *page->controller(); }
  // Settling comes before the time step so that pending changes have started their animations, and
  // again after it so that the final frame's updates are handled before the pixmap is taken.
  QPixmap grab() {
    settle();
    // The cards', button's and banner's motions have run their course.
    loop.advance(std::chrono::milliseconds(260));
    settle();
    return page->grab();
  }
};

using Arrange = std::function<void(Scene&, bool chinese)>;

// Each picture gets a fresh scene, so nothing that one cell opened or selected leaks into the
// next. The language is set first because the page may take its texts while it is being built. The
// returned pixmap does not depend on the scene, which ends here.
QPixmap render(bool chinese, const Arrange& arrange) {
  useLanguage(chinese);
  Scene scene;
  arrange(scene, chinese);
  return scene.grab();
}

// One row of a sheet. The name is both the row's title and, once cleaned, part of the picture's
// file name, so names within the two lists have to stay distinct after cleaning.
struct Cell {
  QString name;
  Arrange arrange;
  int height = 680;
};

std::vector<Cell> stateCells() {
  return {
      {"idle", [](Scene& s, bool zh) { s.standard(zh); s.open(0, 0); }},
      {"no available network",
       [](Scene& s, bool zh) {
         // A network with no available nodes, and nothing selected: this cell skips standard(),
         // which would have picked a network.
         s.rig.virtualNetwork->networkList.assign({net("x", zh ? "旧网络" : "Old network", 0)});
         s.open(0, 0);
       }},
      {"connecting (spinning)",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.open(0, 0);
         // The state changes after the page is open, so the page sees the step from idle to
         // connecting, as it would after a click.
         s.rig.vpn->setDisplayDirectly(D::connecting);
       }},
      {"connected",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.open(0, 0);
       }},
      {"reconnecting",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.rig.vpn->setDisplayDirectly(D::reconnecting);
         s.open(0, 0);
       }},
      {"unhealthy",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.rig.vpn->setDisplayDirectly(D::unhealthy);
         s.open(0, 0);
       }},
      {"switching",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.open(0, 0);
         // The display state stays connected; the transaction flag alone, raised on the open page,
         // turns it into the switching picture.
         s.c().isConnectionTransactionInProgress.set(true);
       }},
      {"no node selected list empty",
       [](Scene& s, bool zh) {
         s.standard(zh, 0);
         s.open(0, 0);
       }},
  };
}

std::vector<Cell> menuCells() {
  return {
      {"network menu with spaces",
       [](Scene& s, bool zh) {
         // Mixes networks without a space, two that share a team space, two personal spaces and
         // one network without nodes, so that grouping, headers and the unusable row all appear in
         // one picture.
         std::vector<NetworkInfo> list;
         list.push_back(net("p1", zh ? "公共网络" : "Public", 2));
         list.push_back(net("e1", zh ? "办公室" : "Office", 3, "corp", "team", zh ? "远航科技" : "Voyage Corp"));
         list.push_back(net("e2", zh ? "研发网" : "Research", 1, "corp", "team", zh ? "远航科技" : "Voyage Corp"));
         list.push_back(net("m1", zh ? "家庭网络" : "Home", 1, "mine", "personal", zh ? "我的空间" : "My space"));
         list.push_back(net("o1", zh ? "朋友的网络" : "Friend's lab", 2, "their", "personal", zh ? "小王" : "Wang"));
         list.push_back(net("p2", zh ? "无节点网络" : "Empty network", 0));
         s.rig.virtualNetwork->networkList.assign(list);
         // Selects the network in the last personal space, the fifth in the list, so the span
         // behind the scrolling has to include the headers above it.
         VpnConnectionController::setNetwork(s.c().selectedNetwork, list[4]);
         s.c().serviceNodeList.assign({node("a", "A")});
         s.c().serviceNodeListLoaded.set(true);
         s.open(0, 0);
         s.pageController().onNetworkMenuStateChanged(true);
       }},
      {"node menu scrolled to the selection",
       [](Scene& s, bool zh) {
         s.standard(zh, 30);
         // Takes the node from the controller's own list, so standard() has to fill that list
         // first. Index 22 of 30 lies well below the first visible rows, which makes the menu
         // scroll when it opens.
         s.c().changeNode(s.c().serviceNodeList.at(22));
         for (int i = 0; i < 30; ++i) {
           // Latencies climb by 37 ms per row to cover a wide range: row 0 has 40 ms and the
           // selected row 22 has 40 + 22 * 37 = 854 ms.
           NodeLatencySample sample{NodeLatencyStatus::ok, 40 + i * 37, 1};
           // Rows 3, 10, 17 and 24 time out instead, with no latency value, so both kinds of
           // sample are mixed in the list.
           if (i % 7 == 3) sample = {NodeLatencyStatus::timeout, std::nullopt, 1};
           s.rig.latency->samples().set("n" + std::to_string(i), sample);
         }
         s.open(0, 0);
         s.pageController().onNodeMenuStateChanged(true);
       }},
      {"long names, auto with the connected node",
       [](Scene& s, bool zh) {
         s.rig.virtualNetwork->networkList.assign(
             {net("l", zh ? "这是一个名字非常非常长的虚拟网络用于检查省略号" : "A very long virtual network name that must be shortened", 2)});
         VpnConnectionController::setNetwork(s.c().selectedNetwork, s.rig.virtualNetwork->networkList.at(0));
         s.c().serviceNodeList.assign({node("a", zh ? "位于很远很远地方的一个名字很长的接入节点" : "An access node with a remarkably long descriptive name")});
         s.c().serviceNodeListLoaded.set(true);
         s.connected();
         // Auto-select and the node actually connected are separate values. Both are set so that
         // the node card has to fit the long name of the connected node while in auto mode.
         s.c().connectedAutoSelect.set(true);
         VpnConnectionController::setNode(s.c().connectedServer, s.c().serviceNodeList.at(0));
         s.open(0, 0);
       }},
      {"overview: DNS open",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.open(0, 0);
         // The overview is unfolded first, since the address rows lie inside it. These calls
         // toggle, so a second call would close the part again.
         s.cards().overview()->toggleOverview();
         s.cards().overview()->toggleDns();
       }},
      {"overview: proxy open",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.connected();
         s.open(0, 0);
         s.cards().overview()->toggleOverview();
         s.cards().overview()->toggleProxy();
       }},
      {"focus ring on a menu row",
       [](Scene& s, bool zh) {
         s.standard(zh);
         s.open(0, 0);
         s.pageController().onNodeMenuStateChanged(true);
         // The menu's rows have to exist before the key presses can move into them.
         s.settle();
         QWidget* header = s.cards().nodeCard()->header();
         // The tab reason marks this as keyboard focus, which is what the ring is for; focus given
         // by a mouse click may be drawn without one.
         header->setFocus(Qt::TabFocusReason);
         QTest::keyClick(header, Qt::Key_Down);
         // The first Down goes to the header and may move the focus, so the second is sent to
         // whichever widget holds it by then.
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
       }},
  };
}

// Draws each cell at both widths, saves every picture by itself and puts the pair into one row of
// the sheet. The result tells whether the sheet itself was saved.
bool writeSheet(const QString& folder, const QString& name, const std::vector<Cell>& cells, bool chinese) {
  sheet::Sheet page(name);
  for (const auto& cell : cells) {
    std::vector<sheet::Sheet::Cell> row;
    for (int width : {320, 416}) {
      const QPixmap picture = render(chinese, [&](Scene& s, bool zh) {
        cell.arrange(s, zh);
        // Runs after the cell's own steps because open() has to create the page first; it replaces
        // the 0 by 0 size given there. The settle that follows lets the layout take the new width.
        s.page->resize(width, cell.height);
        s.settle();
      });
      QString file = cell.name.toLower();
      // Each run of other characters becomes one underscore: "connecting (spinning)" turns into
      // "connecting_spinning_", and the English file at 320 is "connecting_spinning__en_320.png".
      file.replace(QRegularExpression("[^a-z0-9]+"), "_");
      picture.save(QStringLiteral("%1/connection_screen/%2_%3_%4.png").arg(folder, file, chinese ? "zh" : "en").arg(width));
      auto* label = new QLabel;
      label->setPixmap(picture);
      row.push_back({QString::number(width), label});
    }
    page.addRow(cell.name, row);
  }
  return page.save(QStringLiteral("%1/%2.png").arg(folder, name));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable while the application object is built, so it has to be set before that.
  // A platform chosen by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sheets");
  // Saving a pixmap does not create folders, so both levels are made up front.
  QDir().mkpath(folder + "/connection_screen");
  // Declared before the storage is opened, so the folder is removed only when main returns, after
  // the storage has been closed.
  QTemporaryDir store;
  QCoro::waitFor(app::AppStorage::open(store.path(), std::make_shared<platform::InMemorySecretStore>()));
  bool ok = true;
  for (bool chinese : {false, true}) {
    const QString lang = chinese ? "zh" : "en";
    // The call stands to the left of && so that a sheet is still drawn after an earlier one
    // failed; the failure is kept for the exit code.
    ok = writeSheet(folder, "connection_screen_states_" + lang, stateCells(), chinese) && ok;
    ok = writeSheet(folder, "connection_screen_menus_" + lang, menuCells(), chinese) && ok;
  }
  app::AppStorage::close();
  // Drops the pointer while languageHost still exists, so nothing can reach it during static
  // destruction.
  i18n::setLanguageHost(nullptr);
  return ok ? 0 : 1;
}
