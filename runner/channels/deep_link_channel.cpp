/*
 * Serves the deep-link method channel by passing the application's one request to the host and
 * pushing later links back over the same channel name. The handler stays with the messenger until
 * the destructor replaces it with an empty one.
 */
#include "runner/channels/deep_link_channel.h"

#include "ui_engine/channels/method_channel.h"

namespace runner {

// The handler holds `host` by reference, so the host must outlive this object.
DeepLinkChannel::DeepLinkChannel(uiengine::BinaryMessenger& messenger, DeepLinkHost& host) : messenger_(messenger) {
  uiengine::MethodChannel(messenger, kDeepLinkChannel)
      .setMethodCallHandler([&host](uiengine::MethodCall call, uiengine::MethodReply reply) {
        if (call.method != "startListening") {
          reply.notImplemented();
          return;
        }
        const std::optional<std::string> link = host.startListening();
        reply.success(link ? uiengine::Value(*link) : uiengine::Value());
      });
}

DeepLinkChannel::~DeepLinkChannel() { uiengine::MethodChannel(messenger_, kDeepLinkChannel).setMethodCallHandler({}); }

void DeepLinkChannel::sendUri(const std::string& link) const {
  uiengine::MethodChannel(messenger_, kDeepLinkChannel).invokeMethod("onUri", uiengine::Value(link), {});
}

}  // namespace runner
