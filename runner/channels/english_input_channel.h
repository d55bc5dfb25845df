// "switchToEnglishInputChannel": keyboard layouts and input modes belong to the
// desktop's input-method framework, which a program cannot switch for itself, so
// switchToEnglishInput always answers that the switch failed, and says why on
// standard error.
#pragma once

#include <functional>

#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

inline constexpr const char* kEnglishInputChannel = "switchToEnglishInputChannel";

class EnglishInputChannel final : public uiengine::Plugin {
 public:
  // `hasView` tells whether the window holds the application's view.
  EnglishInputChannel(uiengine::BinaryMessenger& messenger, std::function<bool()> hasView);
  ~EnglishInputChannel() override;

 private:
  uiengine::BinaryMessenger& messenger_;
};

}  // namespace runner
