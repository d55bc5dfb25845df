// One request read from the bytes so far: whole, not yet, or refused for anything
// that could hide a second request or grow without end.
#include "platform/loopback_http/http_request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::HttpRequestRead;
using State = HttpRequestRead::State;

TEST(HttpRequestReader, ReadsWholeRequestsAndWaitsForTheRest) {
  // The body "state=s&a=b" is exactly the 11 bytes announced. The lower-case content-length also
  // checks that header names match in either case.
  const std::string post =
      "POST /cb?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length: 11\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\nstate=s&a=b";
  // Tries each proper prefix, from the empty one to the request less its last byte. This covers
  // cuts inside the request line, in a header, between \r and \n, and in the body after a complete
  // head; none may count as done or bad.
  for (std::size_t cut = 0; cut < post.size(); ++cut) {
    ASSERT_EQ(platform::readHttpRequest(post.substr(0, cut), 1024).state, State::NeedMore) << cut;
  }
  const HttpRequestRead read = platform::readHttpRequest(post, 1024);
  ASSERT_EQ(read.state, State::Done);
  EXPECT_EQ(read.request.method, "POST");
  EXPECT_EQ(read.request.target, "/cb?x=1");
  EXPECT_EQ(read.request.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(read.request.body, "state=s&a=b");

  // With a body cap of 0, a request that announces no length is still whole at the blank line, and
  // HTTP/1.0 is accepted.
  const HttpRequestRead get = platform::readHttpRequest("GET /?state=a HTTP/1.0\r\nAccept: */*\r\n\r\n", 0);
  ASSERT_EQ(get.state, State::Done);
  EXPECT_EQ(get.request.body, "");
}

TEST(HttpRequestReader, RefusesWhatCouldSmuggleOrGrow) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Equal lengths given twice are refused as well, though they agree. 1025 is one above the cap of
  // 1024 and is refused from the head alone, since no body byte follows. The 20-digit length
  // exceeds what 64 bits can hold, so it must not wrap to a small number. The last row never ends
  // its head, so only its size can condemn it.
  const Case cases[] = {
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"both lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc"},
      {"listed lengths", "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\nabc"},
      {"body above the cap", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n"},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
      {"space before the colon", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc"},
      {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n"},
      {"header without a colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n"},
      {"bare LF inside", "GET / HTTP/1.1\r\nX-A: 1\nContent-Length: 3\r\n\r\nabc"},
      {"absolute target", "GET http://evil.example/ HTTP/1.1\r\n\r\n"},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n"},
      {"other version", "GET / HTTP/2.0\r\n\r\n"},
      {"extra word", "GET / HTTP/1.1 x\r\n\r\n"},
      {"head too long", "GET /" + std::string(platform::kMaxRequestHeadBytes, 'a') + " HTTP/1.1\r\n\r\n"},
      {"endless head", "GET / HTTP/1.1\r\nX-A: " + std::string(platform::kMaxRequestHeadBytes, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NeedMore would be wrong here too: a caller would go on reading for a request that can never
    // become valid.
    EXPECT_EQ(platform::readHttpRequest(c.bytes, 1024).state, State::Bad);
  }
}

}  // namespace
