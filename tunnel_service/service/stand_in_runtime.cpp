/*
 * Supplies runtime parts that satisfy the host's interfaces without a tunnel behind them. The
 * factories ignore most of what they are given; what still works is the stop path, from a stop
 * request to the shutdown callback, and the building of state events.
 */
#include "tunnel_service/service/stand_in_runtime.h"

#include <string>

#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {
namespace {

// Holds no threads or tunnel, so start and shutdown have nothing to do and start cannot fail.
class StandInOrchestrator final : public RuntimeOrchestrator {
 public:
  void setShutdownCallback(std::function<void()> callback) override {
    shutdownCallback_ = std::move(callback);
  }
  bool start() override { return true; }
  void shutdown() override {}
  void requestStop(const std::string& reason) override {
    // The callback runs inside this call, on the caller's thread. Other reasons, such as "ipc",
    // are ignored, and so is a stop before a callback is set.
    if ((reason == "user" || reason == "clientGone") && shutdownCallback_) {
      shutdownCallback_();
    }
  }

 private:
  std::function<void()> shutdownCallback_;
};

}  // namespace

Message makeStateChangedEvent(const std::string& state, std::uint64_t generation,
                              const std::string& error) {
  Message event;
  event.type = "stateChanged";
  event.addField("state", state);
  event.addField("generation", std::to_string(generation));
  if (!error.empty()) {
    event.addField("error", error);
  }
  return event;
}

ServiceRuntimeParts standInRuntimeParts() {
  ServiceRuntimeParts parts;
  // Set to a function that does nothing. The DNS backend choice and the leftover clean-up stay
  // unset instead, so a caller must test those before calling them.
  parts.removeStaleDnsRoutingRule = [](const LogSink&) {};
  parts.makeStatePublisher = [](EventPoster post, LogSink) -> StateChangedCallback {
    return [post = std::move(post)](const std::string& state, std::uint64_t generation,
                                    const std::string& error) {
      // `post` is called without a test, so it must be set.
      post(makeStateChangedEvent(state, generation, error));
    };
  };
  parts.makeOrchestrator = [](LogSink, StateChangedCallback) -> std::unique_ptr<RuntimeOrchestrator> {
    // The state callback is dropped here, so this orchestrator reports no state changes.
    return std::make_unique<StandInOrchestrator>();
  };
  parts.makeRequestHandler = [](RuntimeOrchestrator&, LogSink) -> IpcRequestHandler {
    return [](const Message&) { return makeErrorResponse("notImplemented"); };
  };
  return parts;
}

}  // namespace tunnelsvc
