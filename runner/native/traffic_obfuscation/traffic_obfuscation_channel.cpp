#include "runner/native/traffic_obfuscation/traffic_obfuscation_channel.h"

#include <cstdio>

#include "runner/native/off_loop/off_loop.h"
#include "ui_engine/channels/method_channel.h"

namespace runner::obfuscation {
namespace {

// The variant holds either text or an error, so once the text case has returned, std::get cannot
// throw here.
void answer(const uiengine::MethodReply& reply, const Result& result, const std::string& method) {
  if (const auto* text = std::get_if<std::string>(&result)) {
    reply.success(uiengine::Value(*text));
    return;
  }
  const auto& error = std::get<uiengine::PlatformError>(result);
  std::fprintf(stderr, "Traffic obfuscation %s failed: %s\n", method.c_str(), error.message.c_str());
  reply.error(error);
}

// Stopping may wait up to 2 s for a program that ignores SIGTERM: that wait happens
// off the loop, and the answer comes back on it.
QCoro::Task<> stopOffLoop(std::shared_ptr<TrafficObfuscation> obfuscation, uiengine::MethodReply reply) {
  // The object and the reply are taken by value and live in the coroutine's frame, so both outlast
  // the handler that started the stop.
  Result result = co_await offLoop([obfuscation] { return obfuscation->stop(); });
  answer(reply, result, "stopObfuscation");
}

}  // namespace

void registerTrafficObfuscationChannel(uiengine::BinaryMessenger& messenger,
                                       std::shared_ptr<TrafficObfuscation> obfuscation) {
  uiengine::MethodChannel(messenger, kTrafficObfuscationChannel)
      .setMethodCallHandler([obfuscation](uiengine::MethodCall call, uiengine::MethodReply reply) {
        std::fprintf(stdout, "Traffic obfuscation call: %s\n", call.method.c_str());
        if (call.method == "startObfuscation") {
          answer(reply, obfuscation->start(call.arguments), call.method);
        } else if (call.method == "stopObfuscation") {
          stopOffLoop(obfuscation, std::move(reply));
        } else {
          std::fprintf(stderr, "Traffic obfuscation: unknown method %s\n", call.method.c_str());
          reply.notImplemented();
        }
      });
}

}  // namespace runner::obfuscation
