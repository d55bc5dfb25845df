/*
 * Serves the tunnel's byte counts to the application over a method channel. Each call goes
 * straight to the counters the caller passed in, which are held by reference, and is answered
 * before the handler returns. Unknown method names are answered as not implemented.
 */
#include "runner/native/network_usage/network_usage_channel.h"

#include <cstdio>

#include "ui_engine/channels/method_channel.h"

namespace runner::usage {

void registerNetworkUsageChannel(uiengine::BinaryMessenger& messenger, NetworkUsageCounters& counters) {
  uiengine::MethodChannel(messenger, kNetworkUsageChannel)
      .setMethodCallHandler([&counters](uiengine::MethodCall call, uiengine::MethodReply reply) {
        if (call.method == "getNetworkUsage") {
          // The counter call returns no status and leaves both values alone when it fails, so they
          // must start at zero.
          std::uint64_t received = 0;
          std::uint64_t sent = 0;
          counters.getNetworkUsage(&received, &sent);
          std::fprintf(stdout, "\nNetwork usage: received %llu, sent %llu\n", static_cast<unsigned long long>(received),
                       static_cast<unsigned long long>(sent));
          reply.success(uiengine::Value(uiengine::ValueList{uiengine::Value(std::int64_t(received)),
                                                            uiengine::Value(std::int64_t(sent))}));
        } else if (call.method == "resetNetworkHistory") {
          counters.resetNetworkHistory();
          reply.success();
        } else {
          reply.notImplemented();
        }
      });
}

}  // namespace runner::usage
