/*
 * Turns one method call into a request to the input-method switch and turns the switch's outcome
 * into the reply. Calls pass through three gates in order: the method name, the presence of a
 * view, then the switch, whose callback prints a line to standard error and answers. The
 * destructor takes the handler off the messenger.
 */
#include "runner/channels/english_input_channel.h"

#include <cstdio>

#include "ui_engine/channels/method_channel.h"

namespace runner {

using platform::LatinInputOutcome;
using platform::LatinInputResult;

// The unique_ptr becomes a shared_ptr here, and the handler copies it, so the switch lives as long
// as either the handler or this object does.
EnglishInputChannel::EnglishInputChannel(uiengine::BinaryMessenger& messenger, std::function<bool()> hasView,
                                         std::unique_ptr<platform::LatinInputSwitch> latinInput)
    : messenger_(messenger), latinInput_(std::move(latinInput)) {
  uiengine::MethodChannel(messenger, kEnglishInputChannel)
      .setMethodCallHandler([hasView = std::move(hasView), latin = latinInput_](uiengine::MethodCall call,
                                                                                 uiengine::MethodReply reply) {
        if (call.method != "switchToEnglishInput") {
          reply.notImplemented();
          return;
        }
        // An empty `hasView` skips this check, so the request goes straight to the switch.
        if (hasView && !hasView()) {
          reply.error("ERROR", "The window holds no application view.");
          return;
        }
        // The callback keeps its own copy of `reply`, so it can still answer after the handler has
        // returned.
        latin->switchToLatin([reply](const LatinInputResult& result) {
          switch (result.outcome) {
            case LatinInputOutcome::switched:
              std::fprintf(stderr, "Switched to Chinese layout with English input mode (%s)\n",
                           result.framework.c_str());
              reply.success("Input method switched to Chinese layout with English mode");
              return;
            case LatinInputOutcome::refused:
              std::fprintf(stderr, "%s refused to switch to Latin input: %s\n", result.framework.c_str(),
                           result.detail.c_str());
              reply.error("IMM_ERROR", "Cannot get input context");
              return;
            case LatinInputOutcome::noFramework:
              std::fprintf(stderr, "No input-method framework answered (%s)\n", result.detail.c_str());
              reply.error("ERROR", "Failed to switch to Chinese input method.");
              return;
          }
        });
      });
}

EnglishInputChannel::~EnglishInputChannel() {
  uiengine::MethodChannel(messenger_, kEnglishInputChannel).setMethodCallHandler({});
}

}  // namespace runner
