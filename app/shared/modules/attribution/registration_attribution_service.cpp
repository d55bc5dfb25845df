/*
 * Joins the link router to the attribution storage: initialize() records the platform and gives
 * the router a callback, through which links reach saveOpenAppUri().
 */
#include "app/shared/modules/attribution/registration_attribution_service.h"

#include "app/shared/common/storage/registration_attribution.h"
#include "app/shared/common/storage/registration_attribution_storage.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"

namespace app {

RegistrationAttributionService& RegistrationAttributionService::instance() {
  // Not deleted at exit, so the pointer captured by the router's callback stays valid.
  static auto* service = new RegistrationAttributionService(AppDeepLinkRouterService::instance());
  return *service;
}

kit::Task<void> RegistrationAttributionService::initialize() {
  if (initialized_) co_return;
  // Set before the await, so a second call during the start returns at once without waiting for
  // the router.
  initialized_ = true;
  platform_ = AttributionPlatform::normalize(QString::fromLatin1(kPlatformWord));
  RegistrationAttributionStorage::setCurrentPlatform(platform_);
  // The store install referrer belongs to a store platform this client never is.
  auto started = router_.initialize([this](QString link) { return saveOpenAppUri(std::move(link)); });
  co_await started;
}

kit::Task<void> RegistrationAttributionService::saveOpenAppUri(QString link) {
  // A link that does not parse leaves the stored record as it was.
  if (const auto record = RegistrationAttribution::tryParseOpenAppUri(link, platform_)) {
    RegistrationAttributionStorage::write(*record);
  }
  co_return;
}

}  // namespace app
