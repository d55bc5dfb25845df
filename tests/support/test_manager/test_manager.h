#pragma once

// An in-process manager for tests: a gRPC server of the YarvClient service on
// loopback, scriptable per RPC, that records every call. See README.md.
//
// Thread-safe: the server runs on its own threads, and every method here may be
// called from the test's thread (which may run a Qt event loop) while calls are in
// flight. Handlers run on the manager's threads.

#include "tests/support/test_manager/recorded_call.h"
#include "tests/support/test_manager/reply.h"
#include "tests/support/test_manager/session_model.h"

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testmanager {

enum class Transport {
  plaintext,     // plaintext only: a TLS client fails
  tls,           // TLS only, with a certificate of the test CA
  untrustedTls,  // TLS with a certificate of a CA that clients do not trust
  refuse,        // nothing listens: connections are refused
  blackhole,     // connections are accepted and never answered
};

struct Options {
  Transport transport = Transport::plaintext;
  std::vector<std::string> hosts = {"127.0.0.1"};  // loopback addresses to listen on
  uint16_t port = 0;  // 0: a free port, the same on every host, kept across restarts
  // Sessions on: calls that need a signed-in account are checked against sessions(),
  // AuthRefreshToken and AuthFlowResume are answered from it unless scripted.
  bool sessionChecks = false;
};

// How a test's client reaches the manager.
enum class ClientSecurity {
  plaintext,
  tlsByName,     // TLS, verifying the dotted test host name
  tlsByAddress,  // TLS, verifying the IP address in the certificate
};

using Handler = std::function<Reply(const RecordedCall&)>;

// The script of one RPC. One-shot replies are used first, in order; then the
// handler, if any; then the standing reply; then the default (an empty response).
class MethodScript {
 public:
  virtual ~MethodScript() = default;
  virtual MethodScript& reply(Reply reply) = 0;          // standing reply
  virtual MethodScript& once(Reply reply) = 0;           // used for one call
  virtual MethodScript& times(int count, Reply reply) = 0;  // used for `count` calls
  virtual MethodScript& handle(Handler handler) = 0;     // decides per call
  virtual void reset() = 0;
};

// A server stream kept open by Reply::liveStream(); the test drives it.
class OpenStream {
 public:
  virtual ~OpenStream() = default;
  virtual const RecordedCall& call() const = 0;
  // False once the stream has ended (finished, dropped, cancelled by the client).
  virtual bool send(const google::protobuf::Message& frame) = 0;
  virtual bool sendBytes(std::string encoded) = 0;
  virtual void finish(grpc::StatusCode code = grpc::StatusCode::OK, std::string message = {}) = 0;
  virtual void dropConnection() = 0;
  virtual bool ended() const = 0;
};

class TestManager {
 public:
  explicit TestManager(Options options = {});
  ~TestManager();
  TestManager(const TestManager&) = delete;
  TestManager& operator=(const TestManager&) = delete;

  // False, with `error` telling why, when it cannot listen.
  bool start(std::string* error = nullptr);
  // Closes every connection abruptly, ends open calls and stops listening.
  void stop();
  // Stops and starts again on the same port.
  bool restart(std::string* error = nullptr);
  bool running() const;
  // Changes the transport; a running manager restarts on the same port.
  bool setTransport(Transport transport, std::string* error = nullptr);

  uint16_t port() const;
  std::string address(size_t hostIndex = 0) const;  // "127.0.0.1:4567"
  // "manager.orbelan.test:4567"; it does not resolve: reach it through address() with
  // the TLS target name set (channel() does that).
  std::string hostNameAddress() const;
  static std::string hostName();
  static std::string rootCertificates();  // PEM of the test CA, for clients

  // A client channel to host `hostIndex`. TLS clients get the test roots (never an
  // unverified connection). Extra arguments (keep-alive, ...) are passed through.
  std::shared_ptr<grpc::Channel> channel(ClientSecurity security = ClientSecurity::plaintext,
                                         size_t hostIndex = 0,
                                         grpc::ChannelArguments arguments = {}) const;
  static std::shared_ptr<grpc::ChannelCredentials> clientCredentials(ClientSecurity security);

  // Scripting. `rpc` is the RPC name ("UserGet") or the method path.
  MethodScript& on(std::string_view rpc);
  void resetScripts();
  // The answer of `rpc` when no script decides (after the session checks, in place
  // of the empty default); an empty handler removes it. For stateful doubles such
  // as the sign-in book; resetScripts() leaves responders alone.
  void setResponder(std::string_view rpc, Handler responder);

  // Recording.
  std::vector<RecordedCall> calls() const;
  std::vector<RecordedCall> calls(std::string_view rpc) const;
  size_t callCount(std::string_view rpc = {}) const;
  // Waits (up to `timeout`, as a guard) until `rpc` has been called `count` times.
  bool waitForCalls(std::string_view rpc, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearCalls();

  // Live server streams, oldest first; waits (up to `timeout`) for the index-th one.
  std::shared_ptr<OpenStream> openStream(std::string_view rpc, size_t index = 0,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The stream of the index-th call of `rpc` in order of arrival (as callCount counts
  // them), once it is answered live; unlike openStream, calls that ended before that
  // still count, so the index names one call whatever the timing.
  std::shared_ptr<OpenStream> streamOfCall(std::string_view rpc, size_t index,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

  SessionModel& sessions();
  void setSessionChecks(bool on);

  size_t connectionCount() const;
  void dropAllConnections();

  struct Core;  // the server's state, shared with its call threads

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace testmanager
