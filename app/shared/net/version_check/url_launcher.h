#pragma once

// Opens an address in the system browser; tests record the address instead.

#include <string>

namespace orbelan::net {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Hands the address to the browser; the outcome is not awaited.
  virtual void open(const std::string& url) = 0;
};

class DesktopUrlLauncher : public UrlLauncher {
 public:
  void open(const std::string& url) override;
};

}  // namespace orbelan::net
