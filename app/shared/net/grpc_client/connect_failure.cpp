/*
 * Sorts the status of a failed connect into a kind, first by its code and then by phrases in its
 * error text. The first match wins, so the order of the tests is part of the result.
 */
#include "app/shared/net/grpc_client/connect_failure.h"

namespace orbelan::net {
namespace {

// The search is case-sensitive, which is why some phrases below appear in two spellings.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

ConnectFailureKind classifyConnectFailure(grpc::StatusCode code, std::string_view message) {
  if (code == grpc::StatusCode::DEADLINE_EXCEEDED) {
    return ConnectFailureKind::timeout;
  }
  // The length test also keeps front and back from being called on an empty text. Only the outer
  // braces are looked at, so a text in braces that mentions a refused connection still counts as
  // serverAnswered.
  if (message.size() >= 2 && message.front() == '{' && message.back() == '}') {
    return ConnectFailureKind::serverAnswered;
  }
  if (has(message, "DNS resolution failed") || has(message, "Domain name not found") ||
      has(message, "name resolution")) {
    return ConnectFailureKind::nameLookup;
  }
  if (has(message, "Connection refused")) {
    return ConnectFailureKind::refused;
  }
  // OpenSSL's answer when the peer's first bytes are not a TLS record.
  if (has(message, "wrong version number") || has(message, "packet length too long") ||
      has(message, "http request")) {
    return ConnectFailureKind::notTls;
  }
  // Has to stay ahead of the handshake test: a text such as "Ssl handshake failed: certificate
  // verify failed" matches both, and the certificate is the more exact cause.
  if (has(message, "certificate verify failed") || has(message, "CERTIFICATE_VERIFY_FAILED") ||
      has(message, "Peer name") || has(message, "certificate")) {
    return ConnectFailureKind::certificate;
  }
  if (has(message, "Ssl handshake failed") || has(message, "Handshake failed") || has(message, "SSL_ERROR")) {
    return ConnectFailureKind::tlsHandshake;
  }
  if (has(message, "Socket closed") || has(message, "Connection reset") || has(message, "Broken pipe") ||
      has(message, "Connection closed")) {
    return ConnectFailureKind::connectionLost;
  }
  // A status with an empty text also ends here, unless its code was DEADLINE_EXCEEDED.
  return ConnectFailureKind::other;
}

ConnectFailure ConnectFailure::fromStatus(const grpc::Status& status) {
  return {classifyConnectFailure(status.error_code(), status.error_message()), status.error_message()};
}

const char* toString(ConnectFailureKind kind) {
  switch (kind) {
    case ConnectFailureKind::nameLookup: return "nameLookup";
    case ConnectFailureKind::refused: return "refused";
    case ConnectFailureKind::notTls: return "notTls";
    case ConnectFailureKind::certificate: return "certificate";
    case ConnectFailureKind::tlsHandshake: return "tlsHandshake";
    case ConnectFailureKind::connectionLost: return "connectionLost";
    case ConnectFailureKind::timeout: return "timeout";
    case ConnectFailureKind::serverAnswered: return "serverAnswered";
    case ConnectFailureKind::other: return "other";
  }
  // Reached only by a value outside the enum. Since the switch has no default, compilers can warn
  // when a new kind lacks a name.
  return "other";
}

}  // namespace orbelan::net
