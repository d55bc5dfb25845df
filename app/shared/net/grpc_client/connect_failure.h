#pragma once

// One mapping from what gRPC C++ reports for a failed connect or call to the
// classes the manager channel acts on.

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

namespace orbelan::net {

enum class ConnectFailureKind {
  nameLookup,      // the host name did not resolve
  refused,         // nothing listens at the address
  notTls,          // a TLS handshake got a non-TLS answer: the server speaks plaintext
  certificate,     // the server's certificate failed verification
  tlsHandshake,    // another TLS handshake failure
  connectionLost,  // the connection closed before an answer
  timeout,         // a stage or call ran out of time
  serverAnswered,  // the manager answered with its JSON error envelope
  other,
};

ConnectFailureKind classifyConnectFailure(grpc::StatusCode code, std::string_view message);

// A failure of one connect stage, carried as a value (and as an exception inside
// the connect coroutines only).
struct ConnectFailure {
  ConnectFailureKind kind = ConnectFailureKind::other;
  std::string message;
  static ConnectFailure fromStatus(const grpc::Status& status);
  static ConnectFailure timedOut(std::string message) { return {ConnectFailureKind::timeout, std::move(message)}; }
};

const char* toString(ConnectFailureKind kind);

}  // namespace orbelan::net
