// Reads one HTTP/1.x request from the bytes a connection delivered so far. Strict on
// what could smuggle a second request past the check: no chunked bodies, one plain
// Content-Length, no folded or blank-named headers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct HttpRequestHead {
  std::string method;  // as sent: upper-case letters
  std::string target;  // origin form: starts with "/", query included
  std::string contentType;
  std::string body;
};

struct HttpRequestRead {
  enum class State { NeedMore, Bad, Done } state = State::NeedMore;
  HttpRequestHead request;  // with Done
};

inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;

HttpRequestRead readHttpRequest(std::string_view bytes, std::size_t maxBodyBytes);

}  // namespace platform
