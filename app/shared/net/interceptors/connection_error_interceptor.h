// Reconnects the manager channel once for all calls that failed on the connection
// at the same time; only after a call's first attempt.
#pragma once

#include <memory>

#include "app/kit/future.h"
#include "app/kit/single_flight.h"
#include "app/shared/net/errors/call_failure.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class ConnectionErrorInterceptor {
 public:
  explicit ConnectionErrorInterceptor(orbelan::net::GrpcClient& client);

  // The process-wide instance for `client`, made on first use (again for another client).
  static std::shared_ptr<ConnectionErrorInterceptor> shared(orbelan::net::GrpcClient& client);

  // True when a reconnect ran and the call may be retried.
  kit::Task<bool> handleConnectionError(neterrors::CallFailure failure, int attempt);
  static bool isGrpcConnectionError(const neterrors::CallFailure& failure);

  // The next connection error starts a fresh reconnect (after a logout).
  void forgetInFlight() { reconnect_.forget(); }
  bool isReconnecting() const { return reconnect_.isRunning(); }

 private:
  static kit::Task<bool> reconnectOnce(orbelan::net::GrpcClient* client);

  orbelan::net::GrpcClient& client_;
  kit::SingleFlight<bool> reconnect_;
};

}  // namespace app
