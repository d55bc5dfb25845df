// What the runner hands the application it hosts, and how it starts it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

class QStackedWidget;
class QWidget;

namespace uiengine {
class BinaryMessenger;
}
namespace yarv {
class WindowFacility;
}

namespace runner {

struct ApplicationHost {
  QWidget* window = nullptr;
  // The application's root view: the child that fills the window.
  QStackedWidget* view = nullptr;
  // The application's side of the channels, and the runner's.
  uiengine::BinaryMessenger* engine = nullptr;
  uiengine::BinaryMessenger* runner = nullptr;
  // The window-frame plug-in's facility over the window.
  yarv::WindowFacility* windowFacility = nullptr;
  // Every argument after the program's name, links included.
  std::vector<std::string> arguments;
};

// Builds the application in `host` and answers its root object, which the window
// keeps until it is destroyed; null when the start failed.
using ApplicationStart = std::function<QCoro::Task<std::unique_ptr<QObject>>(ApplicationHost host)>;

}  // namespace runner
