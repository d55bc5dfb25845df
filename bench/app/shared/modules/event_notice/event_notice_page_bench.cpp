// The notices page with 200 active notices whose 400-character descriptions do not
// fit in two lines, 360 px wide, collapsed: time from a change of the notices (a new
// revision) to the end of the next paint, and text layouts per card.
// Run with QT_QPA_PLATFORM=offscreen (set here when missing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>

#include "app/kit/locator.h"
#include "app/shared/modules/event_notice/common_event_notice_controller.h"
#include "app/shared/modules/event_notice/common_event_notice_widget.h"
#include "app/shared/modules/event_notice/notice_description_layout.h"

namespace {

namespace pb = manager::v25::client;
constexpr int kNotices = 200;

// The round number opens each description, so every revision carries text that differs from the
// one before: round 3 starts with "3 Nodes in the office". Names and ids stay the same from round
// to round.
std::vector<pb::Campaign::Info> notices(int round) {
  std::vector<pb::Campaign::Info> out;
  const std::string words = "Nodes in the office network move to new hosts tonight; connections may drop briefly. ";
  for (int i = 0; i < kNotices; ++i) {
    pb::Campaign::Info info;
    info.set_campaignid("n" + std::to_string(i));
    info.set_type(i % 3 == 0 ? "activity" : "notice");
    info.set_starttime("2026-01-01T00:00:00Z");
    auto* display = info.add_displayinfo();
    display->set_language("en");
    display->set_name("Notice " + std::to_string(i));
    std::string text = std::to_string(round) + " ";
    while (text.size() < 400) text += words;
    // The loop stops at or just past 400 characters, and this cuts the text to exactly 400, so a
    // longer round number does not lengthen the description.
    text.resize(400);
    display->set_description(text);
    out.push_back(std::move(info));
  }
  return out;
}

void BM_NoticePageRevisionToPaint(benchmark::State& state) {
  auto controller = app::CommonEventNoticeController::instance();
  QWidget window;
  window.resize(360, 640);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new app::CommonEventNoticeWidget;
  layout->addWidget(page);
  // The first fill and paint (round 0) happen before the loop, so building the window is not
  // timed.
  controller->notices.assign(notices(0));
  controller->revision.set(controller->revision.value() + 1);
  window.show();
  QApplication::processEvents();
  int round = 1;
  long long layouts = 0;
  for (auto _ : state) {
    // Built before the clock starts, so making 200 messages is not part of the figure.
    const auto next = notices(round++);
    const long long before = app::NoticeDescriptionLayouter::layoutCount();
    const auto start = std::chrono::steady_clock::now();
    controller->notices.assign(next);
    controller->revision.set(controller->revision.value() + 1);
    // Delivers the posted events now. repaint() then paints before it returns, so the second clock
    // reading falls after the paint.
    QApplication::sendPostedEvents();  // the layout requests
    window.repaint();
    const auto painted = std::chrono::steady_clock::now();
    layouts += app::NoticeDescriptionLayouter::layoutCount() - before;
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
  // Total layouts over iterations and cards: 4000 layouts in 10 iterations give 4000 / 10 / 200 =
  // 2.
  state.counters["layouts_per_card"] =
      static_cast<double>(layouts) / static_cast<double>(state.iterations()) / kNotices;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
  // Deleted by hand so that the page is gone before its controller is removed; the window would
  // delete it only at the end of the function.
  delete page;
  kit::Locator::instance().remove<app::CommonEventNoticeController>({}, true);
}
BENCHMARK(BM_NoticePageRevisionToPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication is constructed, which is when Qt picks its platform plugin.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
