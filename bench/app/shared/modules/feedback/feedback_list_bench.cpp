// The "my feedback" list over 1,000 threads (200-character contents, English and
// Chinese in turn) answered by the test manager, 1024 px wide: time from the answer
// reaching the list to the end of the first painted frame, and the mean time of one
// step of a scroll from top to bottom in 100 steps (each step painted).
// Run with QT_QPA_PLATFORM=offscreen (set here when missing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/kit/future.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/modules/feedback/feedback_list_widget.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "platform/secret_store/in_memory_secret_store.h"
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
  QWidget window;
  app::CommonFeedbackListWidget* list = nullptr;
  kit::Subscription watch;
  qint64 answeredAt = 0;
};

void BM_FeedbackListAnswerToFirstFrame(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    ShownList shown(clock);
    shown.window.repaint();  // the first frame with the cards, painted now
    const qint64 painted = clock.nsecsElapsed();
    state.SetIterationTime(static_cast<double>(painted - shown.answeredAt) / 1e9);
  }
}
BENCHMARK(BM_FeedbackListAnswerToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FeedbackListScrollStep(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    ShownList shown(clock);
    shown.window.repaint();
    QScrollBar* bar = shown.list->scrollArea()->verticalScrollBar();
    const auto cards = shown.list->cards();
    // The whole list's height, from the first card's, spread over 100 steps.
    const int step = std::max(1, (cards.front()->height() + 16) * kThreads / 100);
    qint64 total = 0;
    int steps = 0;
    // Each step goes through the event loop (layout of newly made cards) and paints.
    // When the estimate falls short, further steps run until the end is reached.
    auto atEnd = [&] { return shown.list->cards().size() == static_cast<size_t>(kThreads) && bar->value() == bar->maximum(); };
    for (int i = 1; (i <= 100 || !atEnd()) && steps < 400; ++i) {
      const qint64 start = clock.nsecsElapsed();
      bar->setValue(std::min(bar->maximum(), i * step));
      QCoreApplication::processEvents();
      shown.list->scrollArea()->viewport()->repaint();
      total += clock.nsecsElapsed() - start;
      ++steps;
    }
    if (!atEnd()) state.SkipWithError("the scroll did not reach the end");
    state.counters["steps"] = steps;
    state.SetIterationTime(static_cast<double>(total) / steps / 1e9);
  }
}
BENCHMARK(BM_FeedbackListScrollStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  i18n::translator().registerTables(i18n::Languages::keys());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
