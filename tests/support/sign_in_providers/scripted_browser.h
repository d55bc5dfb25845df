// The browser of tests: an app::UrlLauncher that, instead of a desktop browser,
// walks the address with a real HTTP client on its own thread (following one
// redirect, or posting Apple's form to the redirect page). It can refuse to open,
// or hold the redirect so a test can poke the loopback first.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shared/common/widgets/login_header/url_launcher.h"

namespace testsupport {

struct HttpAnswer {
  int status = 0;  // 0: nothing came back
  std::string body;
  std::string location;
};

HttpAnswer httpGet(const std::string& url);
HttpAnswer httpPost(const std::string& url, const std::string& body,
                    const std::string& contentType = "application/x-www-form-urlencoded");

class ScriptedBrowser : public app::UrlLauncher {
 public:
  ScriptedBrowser();
  ~ScriptedBrowser() override;
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

  bool open(const QUrl& url) override;
  // Waits for every walk started so far.
  void join();

  bool refuse = false;
  bool holdRedirect = false;  // keep the provider's redirect in held() instead of following
  bool stayIdle = false;      // record the address, visit nothing

  QList<QByteArray> opened() const;
  std::vector<std::string> held() const;
  // Status of the last request that reached the loopback (Google) or the redirect page (Apple).
  int lastFinalStatus() const { return lastStatus_.load(); }

 private:
  void walk(std::string url);
  mutable std::mutex lock_;
  QList<QByteArray> opened_;
  std::vector<std::string> held_;
  std::vector<std::thread> walks_;
  std::atomic<int> lastStatus_{0};
};

}  // namespace testsupport
