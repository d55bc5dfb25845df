// dependencies() and the root up to its first painted frame ("/splash" in the
// 384 x 728 window), offscreen, with a fresh locator each time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "app/yarv/startup/desktop_start.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_tray_facility.h"
#include "tests/support/recording_window_facility.h"
#include "ui_engine/channels/binary_messenger.h"

namespace {

void BM_StartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::VirtualLoop loop;
    QTemporaryDir folder;
    uiengine::BinaryMessenger runner;
    uiengine::BinaryMessenger engine;
    uiengine::BinaryMessenger::link(runner, engine);
    testsupport::RecordingWindowFacility windowFacility;
    testsupport::RecordingTrayFacility tray;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* host = new QStackedWidget(&window);
    layout->addWidget(host);
    window.resize(384, 728);
    window.show();
    yarv::DesktopStartParts parts;
    parts.window = &window;
    parts.host = host;
    parts.engine = &engine;
    parts.runner = &runner;
    parts.dataFolder = folder.path();
    parts.secrets = std::make_shared<platform::InMemorySecretStore>();
    parts.bindings.grpc.store = std::make_shared<orbelan::net::MemoryEndpointStore>();
    parts.windowFacility = &windowFacility;
    parts.trayFacility = &tray;
    parts.fileLogging = false;
    parts.desktopSignIn = false;
    state.ResumeTiming();

    auto root = loop.run(yarv::startDesktopApp(std::move(parts)));
    QPixmap frame = window.grab();
    benchmark::DoNotOptimize(frame);

    state.PauseTiming();
    root.reset();
    app::BaseLogoutHandler::setGlobalInstance(nullptr);
    kit::Locator::instance().clear();
    loop.drain();
    app::AppStorage::close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
