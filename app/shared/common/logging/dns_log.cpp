/*
 * Reduces a failed lookup to a fixed word and an optional number, so a log line can be built from
 * those alone; the raw message is tested for its prefix and never returned.
 */
#include "app/shared/common/logging/dns_log.h"

namespace app {

QString dnsErrorKindText(DnsErrorKind kind) {
  switch (kind) {
    case DnsErrorKind::dnsFailure:
      return QStringLiteral("dns_failure");
    case DnsErrorKind::timeout:
      return QStringLiteral("timeout");
    case DnsErrorKind::unknown:
      return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

DnsErrorKind classifyDnsError(const DnsLookupError& error) {
  if (error.kind == DnsLookupError::Kind::socket && error.message.startsWith(QStringLiteral("Failed host lookup"))) {
    return DnsErrorKind::dnsFailure;
  }
  if (error.kind == DnsLookupError::Kind::timeout) {
    return DnsErrorKind::timeout;
  }
  return DnsErrorKind::unknown;
}

std::optional<int> extractOsErrno(const DnsLookupError& error) {
  // A code attached to a timeout or any other kind is ignored, even when it is in range.
  if (error.kind != DnsLookupError::Kind::socket || !error.osErrorCode) {
    return std::nullopt;
  }
  const int code = *error.osErrorCode;
  if (code < -4096 || code > 65535) {
    return std::nullopt;
  }
  return code;
}

}  // namespace app
