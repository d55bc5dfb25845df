/*
 * Posts a form over HTTP or HTTPS and returns either the server's answer or an error text. The
 * blocking function checks the address, picks a client by scheme and copies the answer out; the
 * asynchronous one runs it on Qt's global thread pool and passes the result to the context
 * object's thread.
 */
#include "platform/loopback_http/http_fetch.h"

#include <httplib.h>

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace platform {

bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

HttpFetchResult postForm(const std::string& url, const HttpParams& form, const HttpFetchOptions& options) {
  HttpFetchResult out;
  const QUrl parsed(QString::fromStdString(url));
  const std::string scheme = parsed.scheme().toLower().toStdString();
  const std::string host = parsed.host().toStdString();
  if (!parsed.isValid() || host.empty() || (scheme != "https" && scheme != "http")) {
    out.error = "invalid address";
    return out;
  }
  // Tested before a client is made, so the form does not leave this machine unencrypted.
  if (scheme == "http" && !isLoopbackHost(host)) {
    out.error = "plain http is only allowed to a loopback host";
    return out;
  }
  const int port = parsed.port(scheme == "https" ? 443 : 80);
  std::string path = parsed.path(QUrl::FullyEncoded).toStdString();
  if (path.empty()) path = "/";
  if (parsed.hasQuery()) path += "?" + parsed.query(QUrl::FullyEncoded).toStdString();
  httplib::Params params;
  for (const auto& [k, v] : form) params.emplace(k, v);
  httplib::Result result(nullptr, httplib::Error::Unknown);
  if (scheme == "https") {
    httplib::SSLClient client(host, port);
    client.enable_server_certificate_verification(true);
    client.set_ca_cert_path(options.caBundlePath.empty() ? "/etc/ssl/certs/ca-certificates.crt"
                                                         : options.caBundlePath.c_str());
    // Each limit covers its own step, so the whole call can last longer than timeoutSeconds.
    client.set_connection_timeout(options.timeoutSeconds);
    client.set_read_timeout(options.timeoutSeconds);
    client.set_write_timeout(options.timeoutSeconds);
    result = client.Post(path, params);
  } else {
    httplib::Client client(host, port);
    client.set_connection_timeout(options.timeoutSeconds);
    client.set_read_timeout(options.timeoutSeconds);
    client.set_write_timeout(options.timeoutSeconds);
    result = client.Post(path, params);
  }
  if (!result) {
    out.error = httplib::to_string(result.error());
    return out;
  }
  // Any HTTP answer counts as reached, a 404 or 500 too, so callers must also look at the status.
  out.reached = true;
  out.status = result->status;
  out.body = result->body;
  return out;
}

void postFormAsync(std::string url, HttpParams form, HttpFetchOptions options, QObject* context,
                   std::function<void(HttpFetchResult)> done) {
  QPointer<QObject> target(context);
  QThreadPool::globalInstance()->start([url = std::move(url), form = std::move(form), options, target,
                                        done = std::move(done)]() mutable {
    HttpFetchResult result = postForm(url, form, options);
    // With a null context the request is still sent, but the callback never runs.
    if (!target) return;
    // Queued, so the callback runs from the event loop of the context's thread, which has to be
    // running.
    QMetaObject::invokeMethod(
        target.data(),
        [target, done = std::move(done), result = std::move(result)]() mutable {
          if (target) done(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace platform
