/*
 * Adapts the shell's start-up coroutine to the runner's ApplicationStart, passing the host's
 * pointers on and the finished root back.
 */
#include "runner/desktop_app/desktop_application.h"

#include <cstdio>
#include <exception>

#include "app/yarv/startup/desktop_start.h"

namespace runner {

ApplicationStart desktopApplicationStart() {
  return [](ApplicationHost host) -> QCoro::Task<std::unique_ptr<QObject>> {
    yarv::DesktopStartParts parts;
    parts.window = host.window;
    parts.host = host.view;
    parts.engine = host.engine;
    parts.runner = host.runner;
    parts.windowFacility = host.windowFacility;
    try {
      std::unique_ptr<yarv::MyApp> root = co_await yarv::startDesktopApp(std::move(parts));
      co_return std::unique_ptr<QObject>(std::move(root));
    } catch (const std::exception& error) {
      // A std::exception ends here as a null root, which the host window treats as a failed start.
      std::fprintf(stderr, "orbelan: start-up failed: %s\n", error.what());
      co_return std::unique_ptr<QObject>();
    }
  };
}

}  // namespace runner
