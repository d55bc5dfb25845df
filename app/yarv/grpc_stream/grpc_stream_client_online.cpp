// The stream client's part of a connect and of a node switch: the Ping before a
// first fetch, the key pair of each fetch, and the wait for the stream's first
// online configuration.
#include <fmt/format.h>

#include <regex>

#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/yarv/grpc_stream/grpc_stream_client.h"

namespace yarv {

namespace {

constexpr const char* kTag = "win.grpc";

bool hasUsableConfig(const ControlStreamMessage& message) {
  // An absent configuration reads as the protobuf default with an empty endpoint, so the empty
  // message that stands for a failed setup is rejected here without a test of its own.
  return !message.onlineconfig().serviceendpoint().empty() && message.timestamp() != 0;
}

}  // namespace

kit::Task<GrpcStreamClient::OptionalMessage> GrpcStreamClient::clientNodeOnline(
    DataCallback onConfig, ErrorCallback onError, bool autoSelect, bool isReconnect, std::string networkId,
    std::string serviceNodeId, std::string userGroup) {
  co_return co_await getClientNodeOnlineConfig(std::move(onConfig), std::move(onError), autoSelect, isReconnect,
                                               std::move(networkId), std::move(serviceNodeId), std::move(userGroup));
}

kit::Task<GrpcStreamClient::OptionalMessage> GrpcStreamClient::getClientNodeOnlineConfig(
    DataCallback onConfig, ErrorCallback onError, bool autoSelect, bool isReconnect, std::string networkId,
    std::string serviceNodeId, std::string userGroup) {
  if (!isReconnect) {
    // A missing ping function counts as an unreachable manager. Leaving at this point keeps the
    // stored key pair as it was, since no new one has been made.
    const bool reachable = deps_.ping ? co_await deps_.ping() : false;
    if (!reachable) {
      deps_.log.warning("clientNodeOnline ping failed", kTag);
      co_return std::nullopt;
    }
  }
  std::string failure;
  try {
    auto pair = deps_.newKeyPair ? deps_.newKeyPair() : connection::generateWireGuardKeyPair();
    if (!pair) throw std::runtime_error("key pair unavailable");
    // Stored before the public key goes out, so that the configuration that comes back finds the
    // matching private key in place.
    if (deps_.storeKeyPair) deps_.storeKeyPair(*pair);
    const std::string publicKey = pair->publicKey;
    // The local pair lives in the coroutine's frame for the whole wait below, so its private key
    // is overwritten first. storeKeyPair must therefore have copied what it keeps.
    std::fill(pair->privateKey.begin(), pair->privateKey.end(), '\0');
    ControlStreamMessage message =
        co_await initAndWaitForSetup(publicKey, std::move(networkId), std::move(userGroup), std::move(serviceNodeId),
                                     autoSelect, std::move(onConfig), std::move(onError), isReconnect);
    // Covers the empty message of a time-out, a disconnect or an MFA demand: no configuration, but
    // no exception either, so the error log below is skipped.
    if (!hasUsableConfig(message)) co_return std::nullopt;
    co_return message;
  } catch (...) {
    // Failures end here as text and the caller just gets no configuration.
    failure = describeStreamError(std::current_exception());
  }
  handleOnlineConfigError(failure);
  co_return std::nullopt;
}

kit::Task<ControlStreamMessage> GrpcStreamClient::initAndWaitForSetup(std::string wgPublicKey, std::string networkId,
                                                                      std::string userGroup,
                                                                      std::string serviceNodeId, bool autoSelect,
                                                                      DataCallback onConfig, ErrorCallback onError,
                                                                      bool isReconnect, kit::Duration setupTimeout) {
  // The handler, the timer and the list hold copies that share one result, and the first to
  // complete it decides what this function returns.
  SetupCompleter setup;
  // Listed while it waits, so that an MFA demand can end it at once.
  const std::uint64_t waitId = ++lastSetupWait_;
  setupWaits_.emplace(waitId, setup);
  struct Unlist {
    GrpcStreamClient* self;
    std::weak_ptr<bool> alive;
    std::uint64_t id;
    // Runs on each way out, exceptions included. The test keeps it off the map when the client was
    // destroyed before this coroutine.
    ~Unlist() {
      if (alive.lock()) self->setupWaits_.erase(id);
    }
  } unlist{this, alive_, waitId};
  // On a reconnect the completer stays out of the stream's Setup. A disconnect message then goes
  // to the caller and does not end the wait, which ends with a configuration, the time-out or an
  // MFA demand.
  if (isReconnect) {
    // The setup takes the first configuration; everything else, and everything
    // after it, goes on to the caller.
    DataCallback wrapper = [setup, onConfig](const ControlStreamMessage& message) mutable {
      // Once the wait is over, by time-out too, a late configuration fails this test and goes to
      // the caller like any other message.
      if (!setup.isCompleted() && message.action() == ControlStreamMessage::ACTION_CONNECT &&
          message.has_onlineconfig()) {
        setup.complete(message);
        return;
      }
      if (onConfig) onConfig(message);
    };
    co_await initClientNodeOnlineStream(std::move(wgPublicKey), std::move(networkId), std::move(userGroup),
                                        std::move(serviceNodeId), autoSelect, std::move(wrapper), std::move(onError));
  } else {
    co_await initClientNodeOnlineStream(std::move(wgPublicKey), std::move(networkId), std::move(userGroup),
                                        std::move(serviceNodeId), autoSelect, std::move(onConfig), std::move(onError),
                                        setup);
  }
  std::weak_ptr<bool> alive = alive_;
  // Started only when the opening has returned, so the time that took is not counted: an opening
  // of 4 s and a limit of 30 s can add up to 34 s.
  kit::Timer timer = kit::processClock().after(setupTimeout, [this, alive, setup, isReconnect]() mutable {
    if (!alive.lock() || setup.isCompleted()) return;
    // A reconnect that runs out of time keeps its stream, whose configuration may still arrive
    // through the wrapper. A first fetch disposes of its stream instead.
    if (isReconnect) {
      setup.complete(ControlStreamMessage());
      return;
    }
    auto expiring = expireSetup(this, alive, setup);
    (void)expiring;
  });
  auto done = setup.future();
  // If the configuration came during the opening, the future is already complete and the timer is
  // cancelled at once.
  ControlStreamMessage message = co_await done;
  timer.cancel();
  co_return message;
}

kit::Task<void> GrpcStreamClient::expireSetup(GrpcStreamClient* self, std::weak_ptr<bool> alive,
                                              SetupCompleter setup) {
  self->deps_.log.warning("clientNodeOnline setup timed out", kTag);
  appui::showFeedbackErrorToast(QStringLiteral("connectionVpnError"));
  // Disposed of before the wait is completed, so the connect resumes after the stream's disposal
  // and not in the middle of it.
  co_await self->disposeStream();
  setup.complete(ControlStreamMessage());
  (void)alive;
}

std::string GrpcStreamClient::handleOnlineConfigError(const std::string& error) {
  // The tests are case-sensitive and the first match wins, so a text with both "aborted" and
  // "already online" gives "true" and logs nothing.
  if (error.find("aborted") != std::string::npos) return "true";
  if (error.find("already online") != std::string::npos) {
    deps_.log.info("连接出错：节点已在线 - " + error, kTag);
  } else if (std::regex_search(error, std::regex("target service node.*is not running"))) {
    // Matched by a pattern because the node's name stands in the middle, as in "target service
    // node n1 is not running".
    deps_.log.info("目标服务节点未运行。", kTag);
  } else if (error.find("invalid input parameter") != std::string::npos) {
    deps_.log.info("未知的客户端 ID (Invalid Input)。", kTag);
  } else if (error.find("target server not in network") != std::string::npos) {
    deps_.log.info("目标服务器不在当前网络中。", kTag);
  } else {
    // The known causes above are logged as information; only an unrecognised text is logged as an
    // error.
    deps_.log.error("获取客户端配置发生未知错误: " + error, kTag);
  }
  return "false";
}

kit::Task<GrpcStreamClient::OptionalMessage> GrpcStreamClient::switchClientNodeOnline(
    DataCallback onConfig, bool autoSelect, std::string networkId, std::string serviceNodeId, std::string userGroup,
    kit::Duration setupTimeout) {
  const std::string publicKey = deps_.currentPublicKey ? deps_.currentPublicKey() : std::string();
  // A switch keeps the tunnel's key pair, so without a key there is nothing to switch and no
  // stream is opened.
  if (publicKey.empty()) co_return std::nullopt;
  // Run as a reconnect, so a switch that times out ends empty without the toast or the disposal of
  // a first fetch.
  ControlStreamMessage message =
      co_await initAndWaitForSetup(publicKey, std::move(networkId), std::move(userGroup), std::move(serviceNodeId),
                                   autoSelect, std::move(onConfig), nullptr, /*isReconnect=*/true, setupTimeout);
  if (!message.has_onlineconfig() || !hasUsableConfig(message)) co_return std::nullopt;
  co_return message;
}

}  // namespace yarv
