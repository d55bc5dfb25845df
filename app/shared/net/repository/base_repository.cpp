#include "app/shared/net/repository/base_repository.h"

#include <QElapsedTimer>

#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/errors/failure_mapping.h"
#include "app/shared/net/grpc_client/grpc_client.h"

namespace app {

BaseRepository::BaseRepository(orbelan::net::GrpcClient& client) : client_(client) {}

BaseRepository::BaseRepository(orbelan::net::GrpcClient& client, std::shared_ptr<TokenRefreshInterceptor> refresh,
                               std::shared_ptr<ConnectionErrorInterceptor> reconnect)
    : client_(client), refresh_(std::move(refresh)), reconnect_(std::move(reconnect)) {}

BaseRepository::~BaseRepository() = default;

CallOptions BaseRepository::timeOuteOptions(std::optional<std::chrono::milliseconds> timeout, bool withAuth) {
  CallOptions options;
  options.timeout = timeout.value_or(kDefaultCallTimeout);
  if (withAuth) {
    options.authorization = UserLoginStorage::getAccessToken().toStdString();
  }
  return options;
}

CallOptions BaseRepository::optionalAuthOptions() {
  CallOptions options;
  const QString token = UserLoginStorage::getAccessToken();
  if (!token.isEmpty()) {
    options.authorization = token.toStdString();
  }
  return options;
}

kit::Task<CallEnd> BaseRepository::run(ErasedAttempt attempt, QString apiName, ApiCallOptions options,
                                       std::function<const google::protobuf::Message*()> response) {
  QElapsedTimer watch;
  watch.start();
  const uint64_t generation = client_.apiGeneration();
  grpc::Status status;
  auto ready = client_.ensureReady();
  const bool isReady = co_await ready;
  if (client_.apiGeneration() != generation) {
    logUtil().info(QStringLiteral("API call aborted after session changed apiName=") + apiName);
    co_return CallEnd{CallEnd::Kind::aborted, QString::fromLatin1(kAbortedMessage), {}, {}};
  }
  neterrors::CallFailure failure = neterrors::CallFailure::clientNotReady();
  if (isReady) {
    auto pending = attempt(client_.stub());
    status = co_await pending;
    if (client_.apiGeneration() != generation) {
      logUtil().info(QStringLiteral("API call aborted after session changed apiName=") + apiName);
      co_return CallEnd{CallEnd::Kind::aborted, QString::fromLatin1(kAbortedMessage), {}, {}};
    }
    if (status.ok()) {
      client_.setConnected(true);
      GrpcApiLog entry;
      entry.method = apiName;
      entry.statusCode = 0;
      entry.statusMessage = QStringLiteral("OK");
      entry.durationMs = watch.elapsed();
      entry.request = options.params.get();
      entry.response = response();
      entry.attemptCount = 1;
      entry.hideRequest = options.hiddenParams;
      entry.hideResponse = options.hiddenParams;
      entry.eventKind = ApiEventKind::finalSuccess;
      apiLogger().log(entry);
      co_return CallEnd{CallEnd::Kind::success, {}, {}, {}};
    }
    failure = neterrors::CallFailure::grpc(status.error_code(), QString::fromStdString(status.error_message()));
  }
  const auto outcome = neterrors::mapFailure(failure, apiName, options.context);
  co_return CallEnd{CallEnd::Kind::failed, outcome.message, outcome.reason, outcome.errorCode};
}

}  // namespace app
