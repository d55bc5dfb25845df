// The base of every manager repository: one method, apiCall, that makes sure the
// channel is ready, runs the call, refreshes the token or reconnects once, retries
// by fixed rules, drops calls of an older session, logs the call and turns every
// outcome into an ApiResult.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <google/protobuf/message.h>

#include "app/kit/future.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/repository/api_result.h"
#include "app/shared/net/repository/call_options.h"
#include "app/shared/net/repository/unary_call.h"

namespace google::protobuf {
class Message;
}

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class TokenRefreshInterceptor;
class ConnectionErrorInterceptor;
class ApiLogger;

struct ApiCallOptions {
  // Hides the request and the response in the call log.
  bool hiddenParams = false;
  // Clamped to 0..13.
  int maxRetries = 1;
  // The request, shown in the call log unless hidden.
  std::shared_ptr<const google::protobuf::Message> params;
  // The call creates or sends something: it is repeated only after failures that
  // show the request never left (not ready, refused, name look-up).
  bool repeatHasEffect = false;
  // Silent calls show no error toast; the toast identifier of account screens.
  neterrors::CallContext context;
};

// How a call ended, before it is typed: success, dropped (session changed) or failed.
struct CallEnd {
  enum class Kind { success, aborted, failed };
  Kind kind = Kind::failed;
  QString message;
  std::optional<QString> reason;
  std::optional<QString> errorCode;
};

// One attempt of a call with its response kept aside: the status only.
using ErasedAttempt = std::function<kit::Task<grpc::Status>(std::shared_ptr<YarvStub>)>;

// One attempt of a call on the stub it is given. Build the call options inside it,
// so that a retry after a token refresh sends the new token.
template <class Resp>
using StubCall = std::function<kit::Task<UnaryOutcome<Resp>>(std::shared_ptr<YarvStub>)>;

// The usual StubCall: `method` with `request`, its options built at each attempt, e.g.
//   apiCall(unaryCall(&YarvAsync::UserGet, pb::Empty(), [] { return BaseRepository::timeOuteOptions(); }), "userGet")
template <class Req, class Resp>
StubCall<Resp> unaryCall(AsyncUnaryMethod<Req, Resp> method, Req request, std::function<CallOptions()> options) {
  return [method, request = std::move(request), options = std::move(options)](std::shared_ptr<YarvStub> stub) {
    return callUnary(std::move(stub), method, request, options());
  };
}

class BaseRepository {
 public:
  // Uses the process-wide interceptors of `client`.
  explicit BaseRepository(orbelan::net::GrpcClient& client);
  BaseRepository(orbelan::net::GrpcClient& client, std::shared_ptr<TokenRefreshInterceptor> refresh,
                 std::shared_ptr<ConnectionErrorInterceptor> reconnect);
  virtual ~BaseRepository();

  // Time limit `timeout` (10 s when none); "authorization" = stored access token
  // ("" when none) when `withAuth`, no metadata otherwise.
  static CallOptions timeOuteOptions(std::optional<std::chrono::milliseconds> timeout = {}, bool withAuth = true);
  // 10 s; the token only when one is stored.
  static CallOptions optionalAuthOptions();

  template <class Resp>
  kit::Task<ApiResult<Resp>> apiCall(StubCall<Resp> call, QString apiName, ApiCallOptions options = {});

  orbelan::net::GrpcClient& client() const { return client_; }
  // Where the calls are logged; the process-wide API call log unless set (tests).
  void setCallLog(ApiLogger* log) { callLog_ = log; }

 private:
  template <class Resp>
  struct Slot {
    std::optional<Resp> response;
  };
  template <class Resp>
  static kit::Task<grpc::Status> attemptInto(StubCall<Resp> call, std::shared_ptr<Slot<Resp>> slot,
                                             std::shared_ptr<YarvStub> stub);

  // The attempt loop, logging and failure mapping; `response` gives the message to log on success.
  kit::Task<CallEnd> run(ErasedAttempt attempt, QString apiName, ApiCallOptions options,
                         std::function<const google::protobuf::Message*()> response);

  orbelan::net::GrpcClient& client_;
  std::shared_ptr<TokenRefreshInterceptor> refresh_;
  std::shared_ptr<ConnectionErrorInterceptor> reconnect_;
  ApiLogger* callLog_ = nullptr;
};

template <class Resp>
kit::Task<grpc::Status> BaseRepository::attemptInto(StubCall<Resp> call, std::shared_ptr<Slot<Resp>> slot,
                                                    std::shared_ptr<YarvStub> stub) {
  auto pending = call(std::move(stub));
  UnaryOutcome<Resp> outcome = co_await pending;
  if (outcome.ok()) {
    slot->response = std::move(outcome.response);
  }
  co_return outcome.status;
}

template <class Resp>
kit::Task<ApiResult<Resp>> BaseRepository::apiCall(StubCall<Resp> call, QString apiName, ApiCallOptions options) {
  auto slot = std::make_shared<Slot<Resp>>();
  ErasedAttempt attempt = [call, slot](std::shared_ptr<YarvStub> stub) {
    return attemptInto<Resp>(call, slot, std::move(stub));
  };
  std::function<const google::protobuf::Message*()> response = [slot]() -> const google::protobuf::Message* {
    if constexpr (std::is_base_of_v<google::protobuf::Message, Resp>) {
      return slot->response ? &*slot->response : nullptr;
    } else {
      return nullptr;
    }
  };
  auto running = run(std::move(attempt), std::move(apiName), std::move(options), std::move(response));
  CallEnd end = co_await running;
  if (end.kind == CallEnd::Kind::success && slot->response) {
    co_return ApiResult<Resp>::success(std::move(*slot->response));
  }
  co_return ApiResult<Resp>::failure(std::move(end.message), std::move(end.reason), std::move(end.errorCode));
}

}  // namespace app
