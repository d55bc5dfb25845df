#include "runner/channels/english_input_channel.h"

#include <cstdio>

#include "ui_engine/channels/method_channel.h"

namespace runner {

EnglishInputChannel::EnglishInputChannel(uiengine::BinaryMessenger& messenger, std::function<bool()> hasView)
    : messenger_(messenger) {
  uiengine::MethodChannel(messenger, kEnglishInputChannel)
      .setMethodCallHandler([hasView = std::move(hasView)](uiengine::MethodCall call, uiengine::MethodReply reply) {
        if (call.method != "switchToEnglishInput") {
          reply.notImplemented();
          return;
        }
        if (hasView && !hasView()) {
          reply.error("ERROR", "The window holds no application view.");
          return;
        }
        std::fprintf(stderr,
                     "Cannot switch the keyboard layout: layouts and input modes belong to the desktop's "
                     "input-method framework (IBus, Fcitx), not to the program\n");
        reply.error("ERROR", "Failed to switch to Chinese input method.");
      });
}

EnglishInputChannel::~EnglishInputChannel() {
  uiengine::MethodChannel(messenger_, kEnglishInputChannel).setMethodCallHandler({});
}

}  // namespace runner
