// Turns "yarv://open" links into the stored sign-up attribution that the next
// credential verification reports, and starts the link router.
#pragma once

#include <QString>

#include "app/kit/future.h"

namespace app {

class AppDeepLinkRouterService;

class RegistrationAttributionService {
 public:
  // The manager expects this word for desktop clients.
  static constexpr const char* kPlatformWord = "windows";

  static RegistrationAttributionService& instance();
  explicit RegistrationAttributionService(AppDeepLinkRouterService& router) : router_(router) {}

  // Once: stores the platform and starts the router with saveOpenAppUri.
  kit::Task<void> initialize();
  // Stores the link's attribution, replacing an older one; nothing without campaign data.
  kit::Task<void> saveOpenAppUri(QString link);

  const QString& platform() const { return platform_; }

 private:
  AppDeepLinkRouterService& router_;
  bool initialized_ = false;
  QString platform_;
};

}  // namespace app
