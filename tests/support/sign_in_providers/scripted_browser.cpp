/*
 * Turns an opened address into the HTTP requests a user's browser would make. `open` records the
 * address and starts a walk on a new thread, so the caller is free to serve the loopback request
 * that the walk ends in. The lists shared with those threads are guarded by `lock_`, and the final
 * status is atomic.
 */
#include "tests/support/sign_in_providers/scripted_browser.h"

#include <httplib.h>

namespace testsupport {

namespace {

struct Target {
  std::string hostPort;  // scheme://host:port
  std::string path;      // with query
};

Target split(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

HttpAnswer answerOf(const httplib::Result& result) {
  HttpAnswer out;
  // A failed request keeps status 0.
  if (!result) return out;
  out.status = result->status;
  out.body = result->body;
  out.location = result->get_header_value("Location");
  return out;
}

}  // namespace

HttpAnswer httpGet(const std::string& url) {
  const Target target = split(url);
  httplib::Client client(target.hostPort);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return answerOf(client.Get(target.path));
}

HttpAnswer httpPost(const std::string& url, const std::string& body, const std::string& contentType) {
  const Target target = split(url);
  httplib::Client client(target.hostPort);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  return answerOf(client.Post(target.path, body, contentType));
}

ScriptedBrowser::ScriptedBrowser() { app::setUrlLauncher(this); }

ScriptedBrowser::~ScriptedBrowser() {
  // Walks use this object's members, so they must end before it goes away.
  join();
  app::setUrlLauncher(nullptr);
}

bool ScriptedBrowser::open(const QUrl& url) {
  std::lock_guard guard(lock_);
  opened_ << url.toEncoded();
  if (refuse) return false;
  if (!stayIdle) walks_.emplace_back([this, address = url.toEncoded().toStdString()] { walk(address); });
  return true;
}

void ScriptedBrowser::walk(std::string url) {
  const HttpAnswer first = httpGet(url);
  if (first.status == 302 && !first.location.empty()) {
    if (holdRedirect) {
      std::lock_guard guard(lock_);
      held_.push_back(first.location);
      return;
    }
    lastStatus_ = httpGet(first.location).status;
    return;
  }
  if (first.body.rfind("APPLE-FORM\n", 0) == 0) {
    // 11 is the length of the marker "APPLE-FORM" with its line break. What remains is the target
    // address, a line break and the form.
    const std::string rest = first.body.substr(11);
    const std::size_t newline = rest.find('\n');
    lastStatus_ = httpPost(rest.substr(0, newline), rest.substr(newline + 1)).status;
    return;
  }
  lastStatus_ = first.status;
}

void ScriptedBrowser::join() {
  // The threads are moved out and joined without the lock, since a walk that holds its redirect
  // needs that lock to finish.
  std::vector<std::thread> walks;
  {
    std::lock_guard guard(lock_);
    walks.swap(walks_);
  }
  for (auto& walk : walks) walk.join();
}

QList<QByteArray> ScriptedBrowser::opened() const {
  std::lock_guard guard(lock_);
  return opened_;
}

std::vector<std::string> ScriptedBrowser::held() const {
  std::lock_guard guard(lock_);
  return held_;
}

}  // namespace testsupport
