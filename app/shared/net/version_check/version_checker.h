#pragma once

// Compares the application's version with the limits a manager publishes and
// shows the matching version dialog: blocking for a forced update or an
// unsupported version, dismissible for a newer one.

#include "app/shared/net/grpc_client/grpc_init_error_type.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbelan::net {

struct VersionInfo {
  std::string min;
  std::string max;
  std::string latest;
  std::vector<std::string> forced;
};

enum class VersionDialogScene { forceUpdate, incompatible, available };
const char* semanticsValue(VersionDialogScene scene);  // "force-update", ...

struct VersionDialogResult {
  bool proceed = true;
};

// Process-wide version flags.
struct VersionFlags {
  bool versionBlocked = false;
  bool skipNextVersionCheck = false;
  bool reconnectBeforeLogin = false;
};
VersionFlags& versionFlags();

using VersionParts = std::vector<int>;
std::optional<VersionParts> parseVersionParts(const std::string& text);

// What the dialog needs from the application: the page stack, the stored
// reminder preference, the browser, and the two ways to switch managers.
class VersionDialogHost {
 public:
  virtual ~VersionDialogHost() = default;
  virtual std::string currentRoute() const = 0;
  virtual std::string previousRoute() const = 0;
  virtual bool dialogOpen() const = 0;
  // Opens the dialog of `scene`; its buttons call back into the checker.
  virtual void openDialog(VersionDialogScene scene) = 0;
  virtual void popDialog() = 0;
  virtual void popRoute() = 0;
  virtual void navigateTo(const std::string& route) = 0;
  virtual bool shouldShowVersionUpdate() const = 0;
  virtual void storeDismissalTime() = 0;
  virtual void openUrl(const std::string& url) = 0;
  virtual void logoutVersionIncompatible() = 0;
  // Shuts the manager channel down and removes the stored session.
  virtual void leaveManager() = 0;
};

class VersionChecker {
 public:
  VersionChecker(std::shared_ptr<VersionDialogHost> host, std::string websiteUrl);

  const std::shared_ptr<VersionDialogHost>& host() const { return host_; }

  GrpcInitErrorType checkCompatibility(const std::string& version, const VersionInfo& info) const;
  VersionDialogResult showVersionDialog(std::function<void()> onSwitchManager, GrpcInitErrorType verdict);

  // The dialog's buttons.
  void handleCancel(VersionDialogScene scene);
  void openVersionActionPage(VersionDialogScene scene);
  void handleSwitchManager();

 private:
  std::optional<VersionParts> parseLimit(const std::string& text, const std::string& label) const;
  // Through the application log, its level inferred from the text.
  static void write(const std::string& line);

  std::shared_ptr<VersionDialogHost> host_;
  std::string websiteUrl_;
  std::function<void()> onSwitchManager_;
};

}  // namespace orbelan::net
