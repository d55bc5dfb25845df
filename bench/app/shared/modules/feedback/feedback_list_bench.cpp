// The "my feedback" list over 1,000 threads (200-character contents, English and
// Chinese in turn), 1024 px wide, beside the list as it was before (one card widget
// per thread in a scroll area, bench/.../card_column_baseline.h), in one run:
// - from the answer reaching the list to the end of the first painted frame;
// - a scroll from top to bottom in 100 steps, each step through the event loop and
//   painted: the mean and the longest frame, and the stall at each batch of 100 new
//   cards (the longer of the frame in which the batch arrived and the next one).
// The scroll rounds alternate between the two lists. The load average is printed with
// the figures. Run with QT_QPA_PLATFORM=offscreen (set here when missing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/kit/future.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/feedback/feedback_card_list_view.h"
#include "app/shared/modules/feedback/feedback_list_widget.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "card_column_baseline.h"
#include "tests/support/test_manager/test_manager.h"

namespace {

namespace pb = manager::v25::client;
constexpr int kThreads = 1000;

class NoLookups : public orbelan::net::Ipv4Resolver {
 public:
  kit::Task<std::vector<std::string>> resolve(std::string) override { co_return std::vector<std::string>{}; }
};

pb::Feedback::List threads() {
  const QString english = QStringLiteral("After the laptop wakes up the tunnel stays connected but no traffic passes. ");
  const QString chinese = QStringLiteral("切换网络后连接断开，重新连接需要很久，请帮忙看看。");
  pb::Feedback::List list;
  for (int i = 0; i < kThreads; ++i) {
    auto* s = list.add_feedbacks();
    s->set_id("fb-" + std::to_string(i));
    s->set_type(i % 4);
    s->set_replied(i % 3 == 0);
    s->set_createdat("2026-03-05T08:30:00Z");
    const QString& words = i % 2 == 0 ? english : chinese;
    QString text;
    while (text.size() < 200) text += words;
    s->set_content(text.left(200).toStdString());
  }
  return list;
}

struct Setup {
  Setup() {
    std::string error;
    manager.setSessionChecks(false);
    if (!manager.start(&error)) std::abort();
    manager.on("ListFeedbacksUnderAccount").reply(testmanager::Reply::answer(threads()));
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    app::UserLoginStorage::setAccessToken(QStringLiteral("bench-token"));
    orbelan::net::GrpcClientServices services;
    services.channels =
        std::make_shared<orbelan::net::GrpcChannelFactory>(testmanager::TestManager::rootCertificates());
    services.resolver = std::make_shared<NoLookups>();
    services.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    grpc = std::make_unique<orbelan::net::GrpcClient>(std::move(services));
    bool joined = false;
    auto join = [&]() -> kit::Task<void> {
      joined = co_await grpc->initializeGrpcFromAddress(manager.address(), false) ==
               orbelan::net::GrpcInitErrorType::success;
    };
    QCoro::waitFor(join());
    if (!joined) std::abort();
    repository = std::make_shared<app::GrpcFeedbackRepository>(*grpc);
  }
  testmanager::TestManager manager;
  QTemporaryDir dir;
  std::unique_ptr<orbelan::net::GrpcClient> grpc;
  std::shared_ptr<app::GrpcFeedbackRepository> repository;
};

Setup& setup() {
  static Setup* shared = new Setup;
  return *shared;
}

// The height of the filter row and its gap, kept above the old column so that both
// lists scroll in a viewport of the same size.
constexpr int kAboveTheList = 36 + 16;

// A shown list that has received its answer; the answer's arrival time in `answeredAt`.
struct ShownList {
  explicit ShownList(QElapsedTimer& clock) {
    window.resize(1024, 760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new app::CommonFeedbackListWidget({}, setup().repository);
    list->onControllerCreated = [this, &clock](app::CommonFeedbackListController& c) {
      watch = c.items.listen([this, &clock](const auto&) { answeredAt = clock.nsecsElapsed(); });
    };
    layout->addWidget(list);
    window.show();
    while (list->controller() == nullptr || list->controller()->loadState.value() == app::LoadState::loading)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  QScrollBar* bar() const { return list->cardView()->verticalScrollBar(); }
  QWidget* viewport() const { return list->cardView()->viewport(); }
  std::size_t made() const { return static_cast<std::size_t>(list->cardView()->model()->rowCount()); }
  int firstCardHeight() const {
    return list->cardView()->cardRect(list->cardView()->model()->index(0, 0)).height();
  }

  QWidget window;
  app::CommonFeedbackListWidget* list = nullptr;
  kit::Subscription watch;
  qint64 answeredAt = 0;
};

// The old column with the same threads, in a window of the same size.
struct ShownCardColumn {
  explicit ShownCardColumn(const pb::Feedback::List& answer, QElapsedTimer& clock) {
    window.resize(1024, 760);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(kAboveTheList);
    answeredAt = clock.nsecsElapsed();
    column = new bench::BaselineCardColumn({answer.feedbacks().begin(), answer.feedbacks().end()});
    layout->addWidget(column);
    window.show();
  }
  QScrollBar* bar() const { return column->verticalScrollBar(); }
  QWidget* viewport() const { return column->viewport(); }
  std::size_t made() const { return column->made(); }
  int firstCardHeight() const {
    return column->widget()->findChild<bench::BaselineCard*>()->height();
  }

  QWidget window;
  bench::BaselineCardColumn* column = nullptr;
  qint64 answeredAt = 0;
};

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}
double longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Processor time of this thread: what a frame costs, apart from waiting for a core
// on a loaded machine.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString loadAverage() {
  double load[3] = {0, 0, 0};
  return getloadavg(load, 3) == 3 ? QString::asprintf("%.2f %.2f %.2f", load[0], load[1], load[2]) : QString("?");
}

struct Figures {
  std::vector<double> firstFrameMs;
  std::vector<double> frameMs;      // every scroll frame of every round
  std::vector<double> frameCpuMs;   // the same frames in this thread's processor time
  std::vector<double> batchMs;      // one per batch that arrived while scrolling
  std::vector<double> batchCpuMs;
  std::vector<double> firstBatchMs, lastBatchMs;
  bool reachedEnd = true;
};
Figures before, after;

void firstFrame(benchmark::State& state, bool old, Figures& into) {
  setup();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = 0;
    if (old) {
      ShownCardColumn shown(threads(), clock);
      shown.window.repaint();  // the first frame with the cards, painted now
      answeredAt = shown.answeredAt;
      into.firstFrameMs.push_back(static_cast<double>(clock.nsecsElapsed() - answeredAt) / 1e6);
    } else {
      ShownList shown(clock);
      shown.window.repaint();
      answeredAt = shown.answeredAt;
      into.firstFrameMs.push_back(static_cast<double>(clock.nsecsElapsed() - answeredAt) / 1e6);
    }
    state.SetIterationTime(into.firstFrameMs.back() / 1e3);
  }
}

void BM_FeedbackListAnswerToFirstFrame(benchmark::State& state) { firstFrame(state, false, after); }
BENCHMARK(BM_FeedbackListAnswerToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FeedbackListAnswerToFirstFrameCardWidgets(benchmark::State& state) { firstFrame(state, true, before); }
BENCHMARK(BM_FeedbackListAnswerToFirstFrameCardWidgets)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One scroll from top to bottom; each step goes through the event loop (batches and
// their layout) and paints. When the estimate falls short, further steps run until
// the end is reached.
template <typename Shown>
void scrollOnce(Shown& shown, Figures& into) {
  shown.window.repaint();
  QScrollBar* bar = shown.bar();
  // The whole list's height, from the first card's, spread over 100 steps.
  const int step = std::max(1, (shown.firstCardHeight() + 16) * kThreads / 100);
  QElapsedTimer clock;
  clock.start();
  auto atEnd = [&] { return shown.made() == static_cast<std::size_t>(kThreads) && bar->value() == bar->maximum(); };
  std::vector<double> frames;
  std::vector<std::size_t> batchFrames;
  for (int i = 1; (i <= 100 || !atEnd()) && frames.size() < 400; ++i) {
    const std::size_t made = shown.made();
    const qint64 start = clock.nsecsElapsed();
    const double cpuStart = threadCpuMs();
    bar->setValue(std::min(bar->maximum(), i * step));
    QCoreApplication::processEvents();
    shown.viewport()->repaint();
    frames.push_back(static_cast<double>(clock.nsecsElapsed() - start) / 1e6);
    into.frameCpuMs.push_back(threadCpuMs() - cpuStart);
    if (shown.made() != made) batchFrames.push_back(frames.size() - 1);
  }
  if (!atEnd()) into.reachedEnd = false;
  into.frameMs.insert(into.frameMs.end(), frames.begin(), frames.end());
  std::vector<double> stalls;
  const std::size_t first = into.frameCpuMs.size() - frames.size();
  for (std::size_t f : batchFrames) {
    stalls.push_back(std::max(frames[f], f + 1 < frames.size() ? frames[f + 1] : 0.0));
    into.batchCpuMs.push_back(std::max(into.frameCpuMs[first + f],
                                       f + 1 < frames.size() ? into.frameCpuMs[first + f + 1] : 0.0));
  }
  into.batchMs.insert(into.batchMs.end(), stalls.begin(), stalls.end());
  if (!stalls.empty()) {
    into.firstBatchMs.push_back(stalls.front());
    into.lastBatchMs.push_back(stalls.back());
  }
}

void BM_FeedbackListScrollSideBySide(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    {
      ShownCardColumn shown(threads(), clock);
      scrollOnce(shown, before);
    }
    {
      ShownList shown(clock);
      scrollOnce(shown, after);
    }
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
  if (!before.reachedEnd || !after.reachedEnd) state.SkipWithError("a scroll did not reach the end");
  state.counters["before_mean_ms"] = mean(before.frameMs);
  state.counters["before_max_ms"] = longest(before.frameMs);
  state.counters["before_batch_ms"] = longest(before.batchMs);
  state.counters["after_mean_ms"] = mean(after.frameMs);
  state.counters["after_max_ms"] = longest(after.frameMs);
  state.counters["after_batch_ms"] = longest(after.batchMs);
}
BENCHMARK(BM_FeedbackListScrollSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void printFigures() {
  std::printf("\nfeedback list, %d threads, 1024x760, load average %s\n", kThreads, qPrintable(loadAverage()));
  std::printf("%-44s %14s %14s\n", "", "card widgets", "delegate");
  auto row = [](const char* name, double a, double b) { std::printf("%-44s %11.2f ms %11.2f ms\n", name, a, b); };
  row("answer to first frame, mean", mean(before.firstFrameMs), mean(after.firstFrameMs));
  row("scroll frame, mean", mean(before.frameMs), mean(after.frameMs));
  row("scroll frame, longest", longest(before.frameMs), longest(after.frameMs));
  row("scroll frame, processor, mean", mean(before.frameCpuMs), mean(after.frameCpuMs));
  row("scroll frame, processor, longest", longest(before.frameCpuMs), longest(after.frameCpuMs));
  row("frame with a new batch, mean", mean(before.batchMs), mean(after.batchMs));
  row("  first batch (mean of rounds)", mean(before.firstBatchMs), mean(after.firstBatchMs));
  row("  last batch (mean of rounds)", mean(before.lastBatchMs), mean(after.lastBatchMs));
  row("frame with a new batch, longest", longest(before.batchMs), longest(after.batchMs));
  row("frame with a new batch, processor, mean", mean(before.batchCpuMs), mean(after.batchCpuMs));
  row("frame with a new batch, processor, longest", longest(before.batchCpuMs), longest(after.batchCpuMs));
  auto over = [](const std::vector<double>& frames) {
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
  };
  std::printf("frames over 16 ms: card widgets %zu of %zu (processor %zu), delegate %zu of %zu (processor %zu)\n",
              over(before.frameMs), before.frameMs.size(), over(before.frameCpuMs), over(after.frameMs),
              after.frameMs.size(), over(after.frameCpuMs));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  i18n::translator().registerTables(i18n::Languages::keys());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printFigures();
  benchmark::Shutdown();
  return 0;
}
