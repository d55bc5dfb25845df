// Run with QT_QPA_PLATFORM=offscreen (set here when missing).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

#include "app/kit/navigator.h"
#include "app/shared/base/ui_action_bus.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/dialogs/confirm_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"

namespace {

// Times posting an action on a bus with ten handlers and one interceptor, and the delay from
// asking for a dialog or toast until it is painted. The two paint benchmarks build a Window whose
// navigator is registered as the global root, which is how calls made without a context reach it.
// Each paints synchronously between two clock readings, then removes what it showed outside the
// measured span, so the next round starts from the bare page.
void BM_UiActionBusPostToHandlers(benchmark::State& state) {
  appbase::UiActionBus bus;
  std::vector<std::unique_ptr<char>> owners;
  long delivered = 0;
  for (int i = 0; i < 10; ++i) {
    owners.push_back(std::make_unique<char>());
    bus.on(appbase::UiActionType::commonShowToast,
           [&delivered](const QVariant& a, const QVariant&, const QVariant&) { delivered += a.isValid(); },
           owners.back().get());
  }
  bus.intercept(appbase::UiActionType::commonShowToast, [](const QVariant&, const QVariant&, const QVariant&) { return false; });
  const QVariant text(QStringLiteral("saved"));
  for (auto _ : state) {
    bus.emitAction(appbase::UiActionType::commonShowToast, text, true);
  }
  // Makes the count observable, so the compiler cannot drop the handlers' additions.
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_UiActionBusPostToHandlers);

struct Window {
  Window() {
    window.resize(1024, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    host = new QStackedWidget(&window);
    layout->addWidget(host);
    navigator = std::make_unique<kit::Navigator>(host);
    navigator->define("/page", [](const QVariant&) { return new QWidget; });
    auto page = navigator->push("/page");
    appui::setRootNavigator(navigator.get(), &window);
    window.show();
    // Handles the events of the first show here, so they do not fall into the first sample.
    QApplication::processEvents();
  }
  // Runs before the members are destroyed, so the global root never points to a dead navigator or
  // window.
  ~Window() { appui::setRootNavigator(nullptr, nullptr); }
  QWidget window;
  QStackedWidget* host = nullptr;
  // Declared last and so destroyed first, while the host it was given still exists.
  std::unique_ptr<kit::Navigator> navigator;
};

// Call to the first frame painted into the window's backing store, then closing.
void BM_ConfirmDialogCallToFirstPaint(benchmark::State& state) {
  Window w;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto shown = appui::ConfirmDialog::show(nullptr, {.type = appui::DialogType::message,
                                                      .message = "Disconnect from the office network?"});
    // repaint() paints before it returns, whereas update() would only schedule it.
    w.window.repaint();
    const auto painted = std::chrono::steady_clock::now();
    w.navigator->pop();
    // processEvents() does not carry out deferred deletions, so they are sent explicitly;
    // otherwise widgets released with deleteLater() would pile up over the rounds.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    // A plain duration<double> counts seconds, the unit manual time expects.
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
}
BENCHMARK(BM_ConfirmDialogCallToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ToastCallToFirstPaint(benchmark::State& state) {
  Window w;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    appui::showFeedbackNormalToast("Connected to the office network");
    w.window.repaint();
    const auto painted = std::chrono::steady_clock::now();
    // Deletes the toast at once instead of waiting for it to go; deleting null would do nothing.
    delete appui::currentFeedbackToast();
    QApplication::processEvents();
    state.SetIterationTime(std::chrono::duration<double>(painted - start).count());
  }
}
BENCHMARK(BM_ToastCallToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Applies only when the variable is empty or unset, and must precede QApplication.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
