// "switchToEnglishInputChannel": switchToEnglishInput asks the desktop's
// input-method framework to type Latin letters (see platform/input_method/), and
// answers when the framework has: switched, "ERROR" when no framework answers,
// "IMM_ERROR" when the framework refuses. What happened goes to standard error.
#pragma once

#include <functional>
#include <memory>

#include "platform/input_method/latin_input_switch.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/plugin_registry.h"

namespace runner {

inline constexpr const char* kEnglishInputChannel = "switchToEnglishInputChannel";

class EnglishInputChannel final : public uiengine::Plugin {
 public:
  // `hasView` tells whether the window holds the application's view.
  EnglishInputChannel(uiengine::BinaryMessenger& messenger, std::function<bool()> hasView,
                      std::unique_ptr<platform::LatinInputSwitch> latinInput);
  ~EnglishInputChannel() override;

 private:
  uiengine::BinaryMessenger& messenger_;
  std::shared_ptr<platform::LatinInputSwitch> latinInput_;
};

}  // namespace runner
