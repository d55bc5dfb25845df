// The home page's controller: after the page's first frame it starts watching the
// tunnel, restores the selection, signs the tray in, reloads the account, checks
// the version and loads the notices, once per controller.
#pragma once

#include <QString>

#include <functional>

#include "app/kit/future.h"
#include "app/shared/base/base_controller.h"

namespace yarv {

// Where each step of the start flow reaches the application; unset members use the
// registered services.
struct HomeFlowHooks {
  std::function<kit::Task<void>()> startStageMonitoring;
  std::function<kit::Task<void>()> startInitialRestore;
  std::function<void()> signInTray;
  std::function<kit::Task<void>()> loadUserInfo;
  // True when the notices may load (the version is neither forced to update nor incompatible).
  std::function<bool()> versionAllowsNotices;
  std::function<kit::Task<void>()> prepareNotices;
  std::function<void(const QString& line)> warn;
};

class DesktopHomeController final : public appbase::BaseController {
 public:
  // Process-wide seams of the start flow (tests).
  static HomeFlowHooks& hooks();

  bool started() const { return started_; }
  // The controller's ready hook; the flow runs on the first call only.
  void runReady();

 protected:
  void onReady() override { runReady(); }

 private:
  static kit::Task<void> startHomeFlow();
  static kit::Task<void> restoreColdStartState();
  static kit::Task<void> checkVersion();

  bool started_ = false;
};

}  // namespace yarv
