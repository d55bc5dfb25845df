// One HTTP request for the sign-in code exchange: https with the system's trusted
// certificates (or a given bundle), plain http only to a loopback host. Blocking;
// postFormAsync runs it on Qt's thread pool and answers on the context's thread.
#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "platform/loopback_http/loopback_server.h"

namespace platform {

struct HttpFetchResult {
  bool reached = false;  // a response came back (any status)
  int status = 0;
  std::string body;
  std::string error;  // why nothing came back
};

struct HttpFetchOptions {
  std::string caBundlePath;  // empty: the system's
  int timeoutSeconds = 15;
};

bool isLoopbackHost(const std::string& host);

HttpFetchResult postForm(const std::string& url, const HttpParams& form, const HttpFetchOptions& options = {});

void postFormAsync(std::string url, HttpParams form, HttpFetchOptions options, QObject* context,
                   std::function<void(HttpFetchResult)> done);

}  // namespace platform
