// The connection screen's node menu over 1,000 nodes, offscreen at 416 x 728: the
// time from opening the menu to the end of its first painted frame, and, with the
// menu open, one latency round arriving as 1,000 partial results (one sample each)
// up to the painted frame. Prints the rows the list made and the labels repainted.
// Run with QT_QPA_PLATFORM=offscreen (set here when missing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/modules/connection/latency/node_latency_manager.h"
#include "app/shared/modules/connection/screen/card_list_connection_layout.h"
#include "app/shared/modules/connection/screen/common_connection_widget.h"
#include "app/shared/modules/connection/screen/selector_menu_items.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using namespace connection;
constexpr int kNodes = 1000;

// The page and everything it reads from, built once and shared by both benchmarks. Storage is
// opened first, and the network, node list and selection are filled in before the page is made.
struct Setup {
  Setup() {
    // Blocks until the storage is open. The temporary directory and in-memory secrets keep the run
    // away from the user's own data.
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    loop = std::make_unique<testsupport::VirtualLoop>();
    rig = std::make_unique<testsupport::VpnRig>();
    NetworkInfo network = testsupport::VpnRig::network("office");
    network.set_availablenodecount(kNodes);
    rig->virtualNetwork->networkList.assign({network});
    VpnConnectionController::setNetwork(rig->controller->selectedNetwork, network);
    std::vector<ServiceNodeInfo> nodes;
    for (int i = 0; i < kNodes; ++i) {
      ServiceNodeInfo n = testsupport::VpnRig::node("node-" + std::to_string(i));
      // Alternates Latin and Chinese names, "Node 0" then "节点 1", so that text in both scripts is
      // laid out.
      n.set_name((i % 2 == 0 ? "Node " : "节点 ") + std::to_string(i));
      nodes.push_back(n);
    }
    rig->controller->serviceNodeList.assign(nodes);
    rig->controller->serviceNodeListLoaded.set(true);
    // Selects node-500, in the middle of the list.
    rig->controller->changeNode(nodes[kNodes / 2]);
    CommonConnectionConfig config;
    config.vpn = rig->controller;
    config.latency = rig->latency.get();
    config.virtualNetwork = rig->virtualNetwork.get();
    config.traffic = &rig->traffic;
    config.log = rig->log;
    page = std::make_unique<CommonConnectionWidget>(QMargins(0, 0, 0, 24), config);
    page->resize(416, 728);
    page->show();
    // Finishes the page's start-up work here, so the first measured iteration does not pay for it.
    loop->drain();
    QApplication::processEvents();
  }
  ~Setup() {
    // The page goes first because its configuration holds raw pointers into the rig. The loop
    // outlives the rig, and storage closes last, before the member `dir` removes its directory.
    page.reset();
    rig.reset();
    loop.reset();
    app::AppStorage::close();
  }
  // Pending events run first, then deferred deletions, which processEvents leaves queued.
  // repaint() draws at once instead of scheduling, so the frame is finished when this returns.
  void paint() {
    QApplication::processEvents();
    // Lists of closed menus go now, as they would on the running loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    page->repaint();
  }
  CommonConnectionController& controller() { return *page->controller(); }

  QTemporaryDir dir;
  std::unique_ptr<testsupport::VirtualLoop> loop;
  std::unique_ptr<testsupport::VpnRig> rig;
  std::unique_ptr<CommonConnectionWidget> page;
};

// Benchmark functions receive nothing but their state, so main passes the fixture through this
// pointer. It is valid only while the benchmarks run.
Setup* setup = nullptr;

void BM_OpenNodeMenu(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    setup->controller().onNodeMenuStateChanged(true);
    setup->paint();
    // The benchmark library expects seconds, hence the division of nanoseconds by 1e9.
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    // Counted after the time is taken and while the menu is still open.
    rows = setup->page->cards()->nodeCard()->menuList()->liveRows().size();
    // Closing and its repaint are untimed; the next iteration then starts from a closed menu with
    // the old list already deleted.
    setup->controller().onNodeMenuStateChanged(false);
    setup->paint();
  }
  state.counters["rows_made"] = static_cast<double>(rows);
}
BENCHMARK(BM_OpenNodeMenu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LatencyRoundWhileOpen(benchmark::State& state) {
  // Opened once, outside the timing, so the rounds measure updates to an open list alone.
  setup->controller().onNodeMenuStateChanged(true);
  setup->paint();
  int round = 0;
  int repaints = 0;
  for (auto _ : state) {
    ++round;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kNodes; ++i) {
      // The shift by `round` gives every node a new value each time: node-0 goes from 21 to 22
      // between rounds 1 and 2. Values stay within 20 to 619, wrapping from 619 back to 20.
      setup->rig->latency->samples().set("node-" + std::to_string(i),
                                        NodeLatencySample{NodeLatencyStatus::ok, 20 + (i + round) % 600, round});
    }
    setup->paint();
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  int labels = 0;
  // Walks the live rows after the last round, while the menu is open. The casts pass over rows of
  // another kind and items that end in something other than a latency label.
  for (const auto& [index, row] : setup->page->cards()->nodeCard()->menuList()->liveRows()) {
    auto* item = dynamic_cast<ConnectionSelectorMenuItem*>(row);
    if (auto* label = item != nullptr ? dynamic_cast<NodeLatencyLabel*>(item->trailing()) : nullptr) {
      ++labels;
      repaints += label->repaints();
    }
  }
  // Per round, only the labels in view change.
  state.counters["labels_live"] = labels;
  // The labels' counts are running totals, so they are divided by the rounds: 15 labels with 20
  // repaints each over 20 rounds give 15.
  state.counters["label_changes_per_round"] = static_cast<double>(repaints) / round;
  setup->controller().onNodeMenuStateChanged(false);
  setup->paint();
}
BENCHMARK(BM_LatencyRoundWhileOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, whose constructor loads the platform plugin. A value set by
  // the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  // Made after the application object because it creates widgets, and, as a later local, destroyed
  // before it.
  Setup s;
  setup = &s;
  ::benchmark::RunSpecifiedBenchmarks();
  setup = nullptr;
  ::benchmark::Shutdown();
  return 0;
}
