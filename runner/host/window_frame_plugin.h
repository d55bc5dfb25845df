// The window-frame plug-in, registered first: it gives the application the window
// operations over the host window (the shell's Qt window facility).
#pragma once

#include <memory>

#include "app/yarv/window/qt_window_facility.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

inline constexpr const char* kWindowFramePlugin = "WindowFramePlugin";

class WindowFramePlugin final : public uiengine::Plugin {
 public:
  explicit WindowFramePlugin(QWidget* window) : facility_(std::make_unique<yarv::QtWindowFacility>(window)) {}
  ~WindowFramePlugin() override;

  yarv::WindowFacility* facility() const { return facility_.get(); }

 private:
  std::unique_ptr<yarv::QtWindowFacility> facility_;
};

}  // namespace runner
