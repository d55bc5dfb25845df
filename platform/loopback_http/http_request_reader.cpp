/*
 * Parses one request from the start of the buffer on each call and keeps nothing between calls, so
 * the caller passes everything received so far and asks again, with more bytes, after NeedMore.
 * The request line is split and checked first, then the headers line by line, and the body is
 * taken only once its length is known. The first broken rule ends the parse as Bad.
 */
#include "platform/loopback_http/http_request_reader.h"

#include <optional>

namespace platform {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Needs exactly two spaces: GET /cb?code=1 HTTP/1.1 splits at 3 and 14, and a third space is
// refused. The head is filled in only after all three parts have passed.
bool validRequestLine(std::string_view line, HttpRequestHead& head) {
  const std::size_t first = line.find(' ');
  // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and search from the
  // start again.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (method.empty() || method.size() > 16) return false;
  for (char c : method) {
    if (c < 'A' || c > 'Z') return false;
  }
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = method;
  head.target = target;
  return true;
}

}  // namespace

HttpRequestRead readHttpRequest(std::string_view bytes, std::size_t maxBodyBytes) {
  HttpRequestRead out;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > kMaxRequestHeadBytes) out.state = HttpRequestRead::State::Bad;
    return out;
  }
  // The limit includes the blank line: a head of 16384 bytes with it passes, one of 16385 does
  // not.
  if (end + 4 > kMaxRequestHeadBytes) {
    out.state = HttpRequestRead::State::Bad;
    return out;
  }
  // From here on each early return means Bad; only the steps after the length check turn it into
  // NeedMore or Done.
  out.state = HttpRequestRead::State::Bad;
  std::string_view head = bytes.substr(0, end + 2);  // every line ends with CRLF
  std::size_t lineEnd = head.find("\r\n");
  if (!validRequestLine(head.substr(0, lineEnd), out.request)) return out;
  head.remove_prefix(lineEnd + 2);

  std::optional<std::size_t> contentLength;
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return out;  // also a folded line
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!isTokenChar(c)) return out;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') return out;
    }
    if (sameNameIgnoringCase(name, "Transfer-Encoding")) return out;
    if (sameNameIgnoringCase(name, "Content-Length")) {
      // A second Content-Length is refused even when it repeats the first. Nine digits reach at
      // most 999999999, which fits a 32-bit size_t, so the sum below cannot overflow.
      if (contentLength || value.empty() || value.size() > 9) return out;
      std::size_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return out;
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      contentLength = length;
    } else if (sameNameIgnoringCase(name, "Content-Type")) {
      out.request.contentType = value;
    }
  }
  const std::size_t length = contentLength.value_or(0);
  if (length > maxBodyBytes) return out;
  const std::size_t bodyStart = end + 4;
  // The blank line was found, so bodyStart is at most bytes.size() and the subtraction cannot
  // wrap.
  if (bytes.size() - bodyStart < length) {
    out.state = HttpRequestRead::State::NeedMore;
    return out;
  }
  out.request.body = bytes.substr(bodyStart, length);
  out.state = HttpRequestRead::State::Done;
  return out;
}

}  // namespace platform
