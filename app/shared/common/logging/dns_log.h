// Classifying a failed host-name lookup for the log without ever writing the host.
#pragma once

#include <QString>
#include <optional>

namespace app {

enum class DnsErrorKind { dnsFailure, timeout, unknown };
// "dns_failure", "timeout", "unknown".
QString dnsErrorKindText(DnsErrorKind kind);

// A failed lookup as the network layer reports it.
struct DnsLookupError {
  enum class Kind { socket, timeout, other };
  Kind kind = Kind::other;
  QString message;
  std::optional<int> osErrorCode;  // socket failures only
};

// A socket failure whose message starts with "Failed host lookup" is dnsFailure,
// a time-out is timeout, anything else unknown.
DnsErrorKind classifyDnsError(const DnsLookupError& error);
// The socket failure's operating-system code when it lies in -4096..65535.
std::optional<int> extractOsErrno(const DnsLookupError& error);

}  // namespace app
