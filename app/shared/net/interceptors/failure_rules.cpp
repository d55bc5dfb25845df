/*
 * Classifies failed calls by gRPC status code where there is one and by words in the printed text.
 * The functions keep no state, but the order of tests inside them matters, because a refusal has
 * to come before a broader match. The rules overlap without being equal: a name look-up failure
 * marks the channel as disconnected, yet is neither a connection error nor retryable.
 */
#include "app/shared/net/interceptors/failure_rules.h"

#include <initializer_list>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/net/errors/grpc_error_envelope.h"
#include "app/shared/net/grpc_client/connect_failure.h"

namespace app::callrules {
namespace {

using neterrors::CallFailure;

const char* codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED: return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    // A number outside the standard codes is named UNKNOWN, while the printed text still shows the
    // number itself.
    default: return "UNKNOWN";
  }
}

bool containsAny(const QString& text, std::initializer_list<const char*> words, Qt::CaseSensitivity cs) {
  for (const char* word : words) {
    if (text.contains(QLatin1String(word), cs)) return true;
  }
  return false;
}

// Only the text is lowered, so the words must be written in lower case; one with a capital would
// never match.
bool containsLower(const QString& text, std::initializer_list<const char*> words) {
  return containsAny(text.toLower(), words, Qt::CaseSensitive);
}

// A failure without a gRPC status has nothing to classify and counts as other, which leaves it to
// the text rules.
orbelan::net::ConnectFailureKind connectKind(const CallFailure& failure) {
  if (!failure.isGrpc()) return orbelan::net::ConnectFailureKind::other;
  return orbelan::net::classifyConnectFailure(static_cast<grpc::StatusCode>(failure.statusCode),
                                              failure.statusMessage.value_or(QString()).toStdString());
}

// Holds the name look-up texts too, unlike the list in isConnectionError: a host that does not
// resolve counts as disconnected but does not pass as a connection error.
constexpr std::initializer_list<const char*> kDisconnectedWords = {
    "unavailable",          "broken pipe",       "connection refused",     "transport error",
    "forcefully terminated", "deadline exceeded", "socket error",           "connection error",
    "channel shutting down", "failed host lookup", "nodename nor servname provided",
    "name or service not known", "no address associated with hostname",
};

}  // namespace

CallFailure fromStatus(const grpc::Status& status) {
  const QString message = QString::fromStdString(status.error_message());
  const int code = static_cast<int>(status.error_code());
  // Name and message go in through one two-argument arg call, so a "%2" inside the status message
  // stays plain text instead of being replaced.
  return CallFailure::grpc(code, message,
                           QStringLiteral("gRPC Error (code: %1, codeName: %2, message: %3)")
                               .arg(code)
                               .arg(QLatin1String(codeName(status.error_code())), message));
}

CallFailure clientNotReady() {
  // The wording matters: isConnectionError finds "grpc client is not ready" in the lowered text,
  // and that match is what lets a client that is not ready lead to a reconnect.
  return CallFailure::clientNotReady(QStringLiteral("GrpcClientNotReadyException: gRPC client is not ready"));
}

std::optional<QString> envelopeCode(const CallFailure& failure) {
  const auto envelope = neterrors::GrpcErrorEnvelope::tryParse(failure);
  if (!envelope) return std::nullopt;
  return envelope->code;
}

bool marksDisconnected(const CallFailure& failure) {
  // These two codes are enough by themselves. Other failures depend on their text, so an INTERNAL
  // status with the message "Broken pipe" also counts.
  if (failure.isGrpc() && (failure.statusCode == neterrors::kStatusUnavailable ||
                           failure.statusCode == neterrors::kStatusDeadlineExceeded)) {
    return true;
  }
  return containsLower(failure.printed, kDisconnectedWords) || isNameLookupFailure(failure);
}

bool isNameLookupFailure(const CallFailure& failure) {
  if (containsAny(failure.printed,
                  {"Failed host lookup", "nodename nor servname provided", "Name or service not known",
                   "No address associated with hostname"},
                  Qt::CaseSensitive)) {
    return true;
  }
  // Second chance for gRPC failures whose text has none of the phrases above in exactly that case.
  return connectKind(failure) == orbelan::net::ConnectFailureKind::nameLookup;
}

bool isConnectionError(const CallFailure& failure) {
  // Has to come before the word list: a look-up failure reported as UNAVAILABLE has "unavailable"
  // in its printed text and would otherwise pass as a connection error.
  if (isNameLookupFailure(failure) ||
      containsAny(failure.printed, {"HTTP request completed without a status", "CORS"}, Qt::CaseSensitive)) {
    return false;
  }
  if (containsLower(failure.printed, {"unavailable", "broken pipe", "connection refused", "transport error",
                                      "forcefully terminated", "deadline exceeded", "socket error",
                                      "connection error", "network is unreachable", "grpc client is not ready"})) {
    return true;
  }
  // Still needed after the word list: the code name DEADLINE_EXCEEDED is printed with an
  // underscore, so it does not match "deadline exceeded" unless the message says so.
  return failure.isGrpc() && (failure.statusCode == neterrors::kStatusUnavailable ||
                              failure.statusCode == neterrors::kStatusDeadlineExceeded);
}

bool isRetryable(const CallFailure& failure) {
  if (failure.isGrpc()) {
    switch (static_cast<grpc::StatusCode>(failure.statusCode)) {
      case grpc::StatusCode::INVALID_ARGUMENT:
      case grpc::StatusCode::NOT_FOUND:
      case grpc::StatusCode::PERMISSION_DENIED:
      case grpc::StatusCode::UNIMPLEMENTED: return false;
      case grpc::StatusCode::UNAVAILABLE:
        // UNAVAILABLE is settled here and does not reach the word lists below: it is retryable
        // unless the name did not resolve or the channel is shutting down.
        return !isNameLookupFailure(failure) &&
               !containsAny(failure.printed, {"nodename nor servname", "Channel shutting down"}, Qt::CaseSensitive);
      // The remaining codes are judged by their text: INTERNAL with "Broken pipe" is retryable,
      // INTERNAL with "bad field" is not.
      default: break;
    }
  }
  // The look-up phrases are repeated in lower case because isNameLookupFailure compares them in
  // exact case.
  if (isNameLookupFailure(failure) ||
      containsLower(failure.printed, {"failed host lookup", "nodename nor servname provided",
                                      "name or service not known", "invalid argument", "permission denied",
                                      "unimplemented"})) {
    return false;
  }
  // Tested after the refusals, so a text with both "permission denied" and "timeout" is not
  // retried. Text that matches neither list is not retried either.
  return containsLower(failure.printed,
                       {"ldap result code 200", "forcefully terminated", "transport error", "broken pipe",
                        "connection reset", "timeout", "deadline exceeded", "stream was terminated by peer",
                        "http/2 error: stream error", "remote end was telling us to stop",
                        "stream was not processed"});
}

// True only on evidence that the request was not sent. False means unknown, not sent: UNAVAILABLE
// with "Broken pipe" gives false, since the break may have come after the request went out.
bool requestNeverLeft(const CallFailure& failure) {
  if (failure.type == CallFailure::Type::clientNotReady) return true;
  // Other codes, DEADLINE_EXCEEDED among them, can arise after the server has received the
  // request.
  if (!failure.isGrpc() || failure.statusCode != neterrors::kStatusUnavailable) return false;
  const auto kind = connectKind(failure);
  if (kind == orbelan::net::ConnectFailureKind::refused || kind == orbelan::net::ConnectFailureKind::nameLookup) {
    return true;
  }
  // gRPC C++ fails a call it could not place on any connection this way.
  return containsLower(failure.printed, {"failed to connect to all addresses", "grpc client is not ready"}) ||
         isNameLookupFailure(failure);
}

bool isTokenExpiredError(const CallFailure& failure) {
  // The envelope's code is asked first. Without an envelope, or with a code that is no
  // authentication failure, the text below still decides.
  if (const auto code = envelopeCode(failure); code && errors::ErrorCodes::isAuthFailure(*code)) {
    return true;
  }
  return containsLower(failure.printed, {"token has expired", "invalid token"});
}

bool allowsRetryWithoutToken(const QString& apiName) {
  // The whole name must match, case included. A call not listed here gets false.
  for (const char* name : {"campaignListActive", "getPrivacyCheck", "getYarvClientArtifacts", "getYarvClientArtifact"}) {
    if (apiName == QLatin1String(name)) return true;
  }
  return false;
}

}  // namespace app::callrules
