/*
 * Splits a manager address into host and port and checks the host. parseManagerAddress takes the
 * port off first, authorityHost then strips leading slashes, user info and path, and
 * validateBasicHostFormat has the last word. A failed step returns the default ManagerAddress,
 * whose result is already invalidAddressFormat; only an empty host is reported as addressEmpty.
 */
#include "app/shared/net/grpc_client/manager_address.h"

#include <charconv>
#include <vector>

namespace orbelan::net {
namespace {

using Result = GrpcInitErrorType;

// The result has at least one piece, and neighbouring separators give empty ones: "a..b" becomes
// "a", "" and "b". The pieces are views into text, which must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Only plain decimal digits; ports outside 1..65535 cannot be dialled.
bool parsePort(std::string_view text, int* port) {
  // Five digits keep the value at 99999 or less, so from_chars cannot overflow. Leading zeros
  // pass: "00080" is 80.
  if (text.empty() || text.size() > 5) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > 65535) {
    return false;
  }
  *port = value;
  return true;
}

bool isUriHostChar(char c) {
  // Characters an authority's host may hold before the host rules look at it.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '~' || c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' ||
         c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=';
}

// The host of "//authority/path" or of "authority/path" read as "http://authority/path".
// Nothing when the text is not a URI with an authority.
bool authorityHost(std::string_view text, std::string* host) {
  std::string_view rest = text;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  }
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  for (char c : authority) {
    if (!isUriHostChar(c)) {
      return false;
    }
  }
  // Covers the path and query as well as the host: "host.org/a b" is refused although its host is
  // fine.
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') {
      return false;  // blanks and controls make the whole text an invalid URI
    }
  }
  host->assign(authority);
  return true;
}

bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

GrpcInitErrorType validateBasicHostFormat(std::string_view host) {
  // DNS limits: 253 characters for a name in text form and, further down, 63 for a label.
  if (host.empty() || host.size() > 253) {
    return Result::invalidAddressFormat;
  }
  // Single-label names such as "localhost" are refused.
  if (host.find('.') == std::string_view::npos) {
    return Result::invalidAddressFormat;
  }
  for (char c : host) {
    if (!isLabelChar(c)) {
      return Result::invalidAddressFormat;
    }
  }
  if (host.find("..") != std::string_view::npos) {
    return Result::invalidAddressFormat;
  }
  if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-') {
    return Result::invalidAddressFormat;
  }
  // Empty labels are already ruled out by the dot checks above. What this adds is the length limit
  // and hyphens at an inner label's edge, as in "a.-b.org".
  for (std::string_view label : splitAt(host, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return Result::invalidAddressFormat;
    }
  }
  return Result::success;
}

ManagerAddress parseManagerAddress(std::string_view address) {
  ManagerAddress parsed;
  int port = kDefaultManagerPort;
  if (address.find(':') != std::string_view::npos) {
    const auto pieces = splitAt(address, ':');
    if (!parsePort(pieces[1], &port)) {
      return parsed;
    }
    address = pieces[0];
  }
  std::string host;
  if (!authorityHost(address, &host)) {
    return parsed;
  }
  // Reached by "", "/path" and ":8080". A lone ":" has already failed on its empty port and counts
  // as a format error.
  if (host.empty()) {
    parsed.result = Result::addressEmpty;
    return parsed;
  }
  if (validateBasicHostFormat(host) != Result::success) {
    return parsed;
  }
  parsed.result = Result::success;
  parsed.host = std::move(host);
  parsed.port = port;
  return parsed;
}

}  // namespace orbelan::net
