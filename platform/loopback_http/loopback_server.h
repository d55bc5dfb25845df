// A short-lived HTTP server on 127.0.0.1 at a port the system chooses, run on its
// own thread, one request per connection. Each request is shown to a check that
// only reads it and answers at once; the first request the check accepts is posted
// to the Qt loop and every later one gets 400. The port is open to every local
// user, so: a connection has one deadline for its whole request (a slow sender holds
// nothing past it, and holds no one else up meanwhile), each peer (local user) may
// hold only a few connections at once, bodies are capped, and requests the check
// refuses have a budget of their own (429 past it) that never stands in the way of
// the one it accepts. Closing stops listening at once.
#pragma once

#include <QObject>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using HttpParams = std::vector<std::pair<std::string, std::string>>;

struct LoopbackRequest {
  std::string method;  // upper case
  std::string path;
  HttpParams query;    // in order, decoded
  HttpParams form;     // a form-encoded body, decoded; empty otherwise
  std::string body;
};

struct LoopbackReply {
  int status = 400;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body = "Bad Request";
  bool accepted = false;
};

struct LoopbackLimits {
  std::size_t maxBodyBytes = 64 * 1024;
  // From the connect to the request's last byte.
  std::chrono::milliseconds requestDeadline{10000};
  // Refused requests answered 400; later ones get 429.
  int maxRequests = 64;
  // Open connections of one local user; more are closed at once.
  int connectionsPerPeer = 8;
};

// First value of `key`, or none.
std::optional<std::string> paramValue(const HttpParams& params, const std::string& key);
// Equal texts, compared without an early exit.
bool constantTimeEquals(const std::string& a, const std::string& b);

class LoopbackServer {
 public:
  // Runs on the server's threads: must not touch the loop's state.
  using Check = std::function<LoopbackReply(const LoopbackRequest&)>;
  // Runs on `context`'s thread once, with the accepted request.
  using Accepted = std::function<void(LoopbackRequest)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // The port it listens on, or none when nothing could be bound.
  std::optional<int> start(Check check, Accepted accepted, QObject* context, LoopbackLimits limits = {});
  void close();
  bool listening() const;
  int port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
