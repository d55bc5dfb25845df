/*
 * Decides whether a failed call warrants reconnecting the manager channel, and lets simultaneous
 * failures share one reconnect. handleConnectionError filters by failure, attempt and endpoint,
 * then joins the single flight and hands its result to the caller. Sharing works only among users
 * of the same instance, which is what shared provides.
 */
#include "app/shared/net/interceptors/connection_error_interceptor.h"

#include "app/shared/common/logging/log_utils.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/failure_rules.h"
#include "app/shared/net/logout/base_logout_handler.h"

namespace app {

ConnectionErrorInterceptor::ConnectionErrorInterceptor(orbelan::net::GrpcClient& client) : client_(client) {}

std::shared_ptr<ConnectionErrorInterceptor> ConnectionErrorInterceptor::shared(orbelan::net::GrpcClient& client) {
  static std::shared_ptr<ConnectionErrorInterceptor> instance;
  // Clients are compared by address. Holders of a replaced instance keep it alive through their
  // own pointer.
  if (!instance || &instance->client_ != &client) {
    instance = std::make_shared<ConnectionErrorInterceptor>(client);
    // Weak, so that the logout callback does not keep the interceptor alive; once it is gone the
    // callback does nothing.
    std::weak_ptr<ConnectionErrorInterceptor> weak = instance;
    BaseLogoutHandler::setReconnectForgetter([weak] {
      if (auto interceptor = weak.lock()) interceptor->forgetInFlight();
    });
  }
  return instance;
}

bool ConnectionErrorInterceptor::isGrpcConnectionError(const neterrors::CallFailure& failure) {
  return callrules::isConnectionError(failure);
}

kit::Task<bool> ConnectionErrorInterceptor::handleConnectionError(neterrors::CallFailure failure, int attempt) {
  if (!isGrpcConnectionError(failure)) {
    co_return false;
  }
  // Attempt 1 may reconnect, 2 and above may not, which stops a call from alternating between
  // failure and reconnect.
  if (attempt >= 2) {
    logUtil().error(QStringLiteral("❌ Maximum reconnection attempts reached"));
    co_return false;
  }
  if (!client_.hasConfiguredEndpoint()) {
    logUtil().info(QStringLiteral("gRPC reconnect skipped: endpoint not configured"));
    co_return false;
  }
  // Only the log line depends on this test; run is called either way and joins a flight in
  // progress.
  if (reconnect_.isRunning()) {
    logUtil().info(QStringLiteral("🔁 Reconnection already in progress, awaiting..."));
  } else {
    logUtil().warning(QStringLiteral("⚠️ gRPC connection error, starting reconnection..."));
  }
  // The flight captures the client instead of this, so it does not rely on the interceptor; the
  // client must outlive it.
  orbelan::net::GrpcClient* client = &client_;
  auto joined = reconnect_.run([client] { return reconnectOnce(client); });
  const bool reconnected = co_await joined;
  co_return reconnected;
}

kit::Task<bool> ConnectionErrorInterceptor::reconnectOnce(orbelan::net::GrpcClient* client) {
  auto reconnecting = client->reconnect();
  const std::optional<std::string> error = co_await reconnecting;
  // The channel reports a failed or cancelled reconnect as its error text.
  co_return !error.has_value();
}

}  // namespace app
