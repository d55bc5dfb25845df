#include "platform/loopback_http/loopback_server.h"

#include <httplib.h>

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

namespace {

HttpParams parseParams(const std::string& text) {
  HttpParams out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string key = pair.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
    start = end + 1;
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::optional<std::string> paramValue(const HttpParams& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<int> requests{0};
  int port = 0;
  bool running = false;
};

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() { close(); }

std::optional<int> LoopbackServer::start(Check check, Accepted accepted, QObject* context, LoopbackLimits limits) {
  close();
  auto impl = std::make_shared<Impl>();
  Impl* raw = impl.get();
  httplib::Server& server = impl->server;
  server.set_payload_max_length(limits.maxBodyBytes);
  server.set_read_timeout(limits.readTimeout);
  server.set_write_timeout(limits.readTimeout);
  server.set_keep_alive_max_count(1);
  QPointer<QObject> target(context);
  auto handler = [raw, check = std::move(check), accepted = std::move(accepted), target, limits](
                     const httplib::Request& req, httplib::Response& res) {
    const int seen = ++raw->requests;
    if (raw->done.load() || seen > limits.maxRequests) {
      res.status = seen > limits.maxRequests ? 429 : 400;
      res.set_content("Bad Request", "text/plain; charset=utf-8");
      return;
    }
    LoopbackRequest request;
    request.method = upper(req.method);
    request.path = req.path;
    const std::size_t q = req.target.find('?');
    if (q != std::string::npos) request.query = parseParams(req.target.substr(q + 1));
    request.body = req.body;
    const std::string type = req.get_header_value("Content-Type");
    if (request.method == "POST" && (type.empty() || type.find("application/x-www-form-urlencoded") == 0)) {
      request.form = parseParams(req.body);
    }
    LoopbackReply reply = check(request);
    if (reply.accepted && raw->done.exchange(true)) {
      reply = LoopbackReply{};  // another request won the race
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
    if (reply.accepted && target) {
      QMetaObject::invokeMethod(
          target.data(),
          [target, accepted, request = std::move(request)]() mutable {
            if (target) accepted(std::move(request));
          },
          Qt::QueuedConnection);
    }
  };
  server.Get(R"(.*)", handler);
  server.Post(R"(.*)", handler);
  server.Put(R"(.*)", handler);
  server.Delete(R"(.*)", handler);
  // Size and time-out failures read like any other refused request.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 || res.status == 414 || res.status == 408) res.status = 400;
    if (res.body.empty()) res.set_content("Bad Request", "text/plain; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::nullopt;
  impl->port = port;
  impl->running = true;
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  // stop() is a no-op until the loop runs, so closing early would never join.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  impl_ = std::move(impl);
  return port;
}

void LoopbackServer::close() {
  if (!impl_) return;
  std::shared_ptr<Impl> impl = std::move(impl_);
  impl->done.store(true);
  impl->server.stop();  // nothing listens from here on
  // A worker may still wait out the read time-out on an idle connection (a browser's
  // speculative one): the join happens off the caller's loop.
  std::thread([impl] {
    if (impl->thread.joinable()) impl->thread.join();
  }).detach();
}

bool LoopbackServer::listening() const { return impl_ != nullptr; }

int LoopbackServer::port() const { return impl_ ? impl_->port : 0; }

}  // namespace platform
