#pragma once

// The version check after a join: feeds the manager's version limits to the
// version checker and turns the dialog's answer into the join's result. Its own
// failures never block a join.

#include "app/shared/net/version_check/version_checker.h"

#include <functional>
#include <optional>

namespace orbelan::net {

class CheckVersionCompatibility {
 public:
  struct Inputs {
    std::function<bool()> isConnected;
    std::function<std::string()> appVersion;
    // The manager's published limits; nothing when it published none.
    std::function<std::optional<VersionInfo>()> managerVersion;
  };

  CheckVersionCompatibility(Inputs inputs, std::shared_ptr<VersionChecker> checker);

  GrpcInitErrorType checkVersionCompatibility();
  bool handleVersionCheckResult(GrpcInitErrorType verdict);
  void setOnSwitchManager(std::function<void()> callback) { onSwitchManager_ = std::move(callback); }

 private:
  Inputs inputs_;
  std::shared_ptr<VersionChecker> checker_;
  std::function<void()> onSwitchManager_;
};

}  // namespace orbelan::net
