// The whole of the orbelan program's entry: the arguments and the launch link, one
// instance per user (a second start hands its link over and ends with 0), the host
// window with the given application, and the event loop until that window is
// destroyed (0). Exit code 1 when the instance folder, its lock or its socket cannot
// be made, when the hand-over does not reach the running instance, or when the
// application does not start.
#pragma once

#include <functional>

#include "runner/host/application_host.h"
#include "runner/host/host_window.h"

class QApplication;

namespace runner {

struct RunnerOptions {
  // Plug-ins after the window frame; the tunnel plug-in goes last.
  std::function<void(uiengine::PluginRegistry& registry)> registerPlugins;
  NativeServices native;
  // Once the application exists (before the window).
  std::function<void(QApplication& application)> onApplication;
  // Once the window shows the application's view.
  std::function<void(QWidget* window)> onShown;
  // After the loop, once the window and the application are gone (before the Qt
  // application is): flush what must reach the disk.
  std::function<void()> afterLoop;
  // SIGTERM and SIGINT end the loop with 0; off when the caller watches them itself.
  bool handleTerminationSignals = true;
};

int runRunner(int argc, char** argv, ApplicationStart start, RunnerOptions options = {});

}  // namespace runner
