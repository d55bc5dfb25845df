// How a manager call failed, as the call layer hands it over: a gRPC status, the
// client not being ready, a time-out of our own, or anything else.
#pragma once

#include <QString>

#include <optional>

namespace neterrors {

inline constexpr int kStatusCancelled = 1;
inline constexpr int kStatusDeadlineExceeded = 4;
inline constexpr int kStatusInternal = 13;
inline constexpr int kStatusUnavailable = 14;

struct CallFailure {
  enum class Type { grpc, clientNotReady, timeout, other };

  Type type = Type::other;
  int statusCode = 0;                    // gRPC only
  std::optional<QString> statusMessage;  // gRPC only
  QString printed;                       // the failure's printed form

  static CallFailure grpc(int code, std::optional<QString> message, QString printed = {}) {
    return {Type::grpc, code, std::move(message), std::move(printed)};
  }
  static CallFailure clientNotReady(QString printed = QStringLiteral("GrpcClientNotReadyException")) {
    return {Type::clientNotReady, 0, std::nullopt, std::move(printed)};
  }
  static CallFailure timeout(QString printed = QStringLiteral("TimeoutException")) {
    return {Type::timeout, 0, std::nullopt, std::move(printed)};
  }
  static CallFailure other(QString printed) { return {Type::other, 0, std::nullopt, std::move(printed)}; }

  bool isGrpc() const { return type == Type::grpc; }
};

// The kind of a failure in the call log, with its label.
enum class ApiErrorKind { contractError, serviceUnavailable, timeout, cancelled, unknown };

inline const char* label(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::contractError: return "contract_error";
    case ApiErrorKind::serviceUnavailable: return "service_unavailable";
    case ApiErrorKind::timeout: return "timeout";
    case ApiErrorKind::cancelled: return "cancelled";
    case ApiErrorKind::unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace neterrors
