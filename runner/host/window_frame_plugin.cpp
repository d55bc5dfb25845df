#include "runner/host/window_frame_plugin.h"

namespace runner {

WindowFramePlugin::~WindowFramePlugin() {
  // The shell must not keep using a facility that is gone.
  if (yarv::windowFacility() == facility_.get()) yarv::setWindowFacility(nullptr);
}

}  // namespace runner
