/*
 * Runs one unary call as a loop of attempts and reduces its end to a CallEnd. Each pass waits for
 * the client, runs the attempt on the current stub and, on failure, tries a token refresh, then a
 * reconnect, then a timed retry. The client's API generation is taken at the start and compared
 * again after waits, so a call that outlives its session ends as aborted. Success is logged inside
 * the loop; a final failure is mapped and logged after it.
 */
#include "app/shared/net/repository/base_repository.h"

#include <QElapsedTimer>

#include "app/kit/clock.h"
#include "app/shared/common/logging/api_logger.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/net/errors/failure_mapping.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/interceptors/connection_error_interceptor.h"
#include "app/shared/net/interceptors/failure_rules.h"
#include "app/shared/net/interceptors/token_refresh_interceptor.h"
#include "app/shared/net/mfa_gate/mfa_gatekeeper.h"

namespace app {
namespace {

using neterrors::CallFailure;

ApiErrorKind logKind(neterrors::ApiErrorKind kind) {
  switch (kind) {
    case neterrors::ApiErrorKind::contractError: return ApiErrorKind::contractError;
    case neterrors::ApiErrorKind::serviceUnavailable: return ApiErrorKind::serviceUnavailable;
    case neterrors::ApiErrorKind::timeout: return ApiErrorKind::timeout;
    case neterrors::ApiErrorKind::cancelled: return ApiErrorKind::cancelled;
    case neterrors::ApiErrorKind::unknown: return ApiErrorKind::unknown;
  }
  // Reached only by a value outside the enumerators, since the switch returns for each listed
  // kind.
  return ApiErrorKind::unknown;
}

// "0:00:01.000000" for one second.
QString delayText(int seconds) {
  // Hours are not padded, minutes and seconds take two digits: 3661 gives "1:01:01.000000".
  return QStringLiteral("%1:%2:%3.000000")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// An aborted call leaves only this info line; it gets no entry in the API call log.
CallEnd aborted(const QString& apiName) {
  logUtil().info(QStringLiteral("API call aborted after session changed apiName=") + apiName);
  return CallEnd{CallEnd::Kind::aborted, QString::fromLatin1(kAbortedMessage), std::nullopt, std::nullopt};
}

}  // namespace

BaseRepository::BaseRepository(orbelan::net::GrpcClient& client)
    : BaseRepository(client, TokenRefreshInterceptor::shared(client), ConnectionErrorInterceptor::shared(client)) {}

// Either interceptor may be null; run() then skips that recovery step.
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
  // Started once for the whole call, so the logged duration includes earlier attempts, refreshes
  // and waits.
  QElapsedTimer watch;
  watch.start();
  const uint64_t generation = client_.apiGeneration();
  const auto stale = [this, generation] { return client_.apiGeneration() != generation; };
  const int maxRetries = normalizeMaxRetries(options.maxRetries);
  int attempts = 0;
  // Set only by a successful renewal, which limits the call to one; a refresh that renewed nothing
  // may be tried again on a later pass.
  bool refreshed = false;
  CallFailure failure;
  std::optional<QString> sentAccessToken;
  // The refresh this call waited for failed and ended the session: the call still
  // reports its own failure, which tells its caller the session expired.
  bool endedByFailedRefresh = false;

  while (true) {
    if (stale()) co_return aborted(apiName);
    const int n = ++attempts;
    logUtil().log(QStringLiteral("🔄 API call attempt %1: %2").arg(n).arg(apiName));

    auto readying = client_.ensureReady();
    const bool ready = co_await readying;
    if (stale()) co_return aborted(apiName);
    if (!ready) {
      // Nothing was sent in this pass, so the refresh step must not be given the token of an
      // earlier one.
      sentAccessToken.reset();
      failure = callrules::clientNotReady();
    } else {
      sentAccessToken = UserLoginStorage::getAccessToken();
      auto calling = attempt(client_.stub());
      const grpc::Status status = co_await calling;
      // Checked before the status, so even a successful answer is dropped when it belongs to an
      // older session.
      if (stale()) co_return aborted(apiName);
      if (status.ok()) {
        client_.setConnected(true);
        GrpcApiLog entry;
        entry.method = apiName;
        entry.statusCode = 0;
        entry.statusMessage = QStringLiteral("OK");
        entry.durationMs = watch.elapsed();
        entry.request = options.params.get();
        entry.response = response();
        entry.attemptCount = attempts;
        entry.transport = ApiTransport::grpc;
        entry.hideRequest = options.hiddenParams;
        entry.hideResponse = options.hiddenParams;
        entry.eventKind = ApiEventKind::finalSuccess;
        (callLog_ != nullptr ? *callLog_ : apiLogger()).log(entry);
        co_return CallEnd{CallEnd::Kind::success, {}, {}, {}};
      }
      failure = callrules::fromStatus(status);
    }

    if (callrules::marksDisconnected(failure)) {
      client_.setConnected(false);
    }
    // With no token stored, for example after a logout, the call ends here without refresh or
    // retry, unless its name is exempt.
    if (UserLoginStorage::getAccessToken().isEmpty() && !callrules::allowsRetryWithoutToken(apiName)) {
      break;
    }
    // This comes before the retry limit and the repeat check, so even a call with maxRetries 0 is
    // sent again after a renewal.
    if (!refreshed && refresh_) {
      auto refreshing = refresh_->handleTokenRefresh(failure, sentAccessToken);
      const bool renewed = co_await refreshing;
      if (renewed) {
        logUtil().log(QStringLiteral("🔄 Token refreshed, retrying API call"));
        refreshed = true;
        continue;
      }
      // Leaves the loop before another stale() check can turn this failure into an aborted end.
      if (stale() && refresh_->logoutTriggered()) {
        endedByFailedRefresh = true;
        break;
      }
    }
    if (maxRetries == 0) break;
    // A call whose repeat has an effect goes again only when the first try cannot have arrived.
    const bool mayRepeat = !options.repeatHasEffect || callrules::requestNeverLeft(failure);
    if (mayRepeat && reconnect_) {
      // A successful reconnect starts the next attempt at once, without the wait below and before
      // the attempt limit is looked at.
      auto reconnecting = reconnect_->handleConnectionError(failure, n);
      const bool reconnected = co_await reconnecting;
      if (reconnected) {
        logUtil().log(QStringLiteral("🔄 Reconnected, retrying API call"));
        continue;
      }
    }
    // The limit counts retries, not attempts: with maxRetries 1, attempt 1 passes (1 > 1 is false)
    // and attempt 2 stops (2 > 1).
    if (n > maxRetries) {
      logUtil().error(QStringLiteral("❌ Maximum retry attempts (%1) reached for %2").arg(maxRetries).arg(apiName));
      break;
    }
    if (!callrules::isRetryable(failure)) {
      logUtil().error(QStringLiteral("❌ Non-retryable error, giving up"));
      break;
    }
    if (!mayRepeat) {
      logUtil().error(QStringLiteral("❌ Request may have reached the manager, not repeating ") + apiName);
      break;
    }
    logUtil().log(QStringLiteral("🔄 API call %1 failed. #%2 retry after %3").arg(apiName).arg(n).arg(delayText(n)));
    // The wait grows by one second per attempt: 1 s after the first, 2 s after the second.
    // Attempts made after a refresh or reconnect count too.
    auto wait = kit::processClock().delay(std::chrono::seconds(n));
    co_await wait;
  }

  // A failure that ends after the session changed is dropped like any other late answer.
  if (stale() && !endedByFailedRefresh) co_return aborted(apiName);
  const neterrors::FailureOutcome outcome = neterrors::mapFailure(failure, apiName, options.context);
  GrpcApiLog entry;
  entry.method = apiName;
  entry.statusCode = outcome.statusCode;
  entry.statusMessage = outcome.statusText;
  entry.durationMs = watch.elapsed();
  entry.request = options.params.get();
  entry.error = failure.printed;
  entry.contractErrorCode = outcome.errorCode;
  entry.errorKind = logKind(outcome.kind);
  entry.transport = ApiTransport::grpc;
  entry.attemptCount = attempts;
  entry.hideRequest = options.hiddenParams;
  entry.hideResponse = options.hiddenParams;
  entry.eventKind = ApiEventKind::finalFailure;
  (callLog_ != nullptr ? *callLog_ : apiLogger()).log(entry);
  // The gate's result is not awaited, so the caller gets this failure without waiting for the gate
  // to finish.
  if (outcome.startMfaGate && outcome.errorCode) {
    auto gate = MfaGatekeeper::instance().handleErrorCode(*outcome.errorCode);
  }
  co_return CallEnd{CallEnd::Kind::failed, outcome.message, outcome.reason, outcome.errorCode};
}

}  // namespace app
