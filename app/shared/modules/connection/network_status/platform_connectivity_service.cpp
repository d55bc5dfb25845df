/*
 * Adapts the netlink connectivity source to the interface the connectivity watch uses. Queries run
 * inside the caller's task, while watch reports are queued to the application object's thread.
 * Each subscription shares a flag with its queued reports, so that ending it also silences those
 * still waiting.
 */
#include <QCoreApplication>
#include <QMetaObject>

#include "app/shared/modules/connection/network_status/connectivity_service.h"
#include "platform/connectivity/connectivity_source.h"

namespace connection {

namespace {

class PlatformConnectivityService final : public ConnectivityService {
 public:
  PlatformConnectivityService() : source_(platform::makeNetlinkConnectivitySource(platform::makeNetlinkLayer())) {}

  // Nothing is awaited here, so the query occupies the calling thread until it answers.
  kit::Task<std::optional<std::vector<LinkKind>>> checkConnectivity() override { co_return source_->query(); }

  std::optional<kit::Subscription> onConnectivityChanged(
      std::function<void(const std::vector<LinkKind>&)> listener) override {
    auto alive = std::make_shared<bool>(true);
    std::shared_ptr<platform::ChangeSubscription> watch = source_->watch([alive, listener](std::vector<LinkKind> kinds) {
      // The kinds are captured by value because the queued call runs after the source's callback
      // has returned.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [alive, listener, kinds] {
            if (*alive) listener(kinds);
          },
          Qt::QueuedConnection);
    });
    if (!watch) return std::nullopt;
    // The flag is cleared before the watch is released, so a report already in the queue finds it
    // false and leaves the listener alone, which may be gone by then.
    return kit::Subscription([alive, watch]() mutable {
      *alive = false;
      watch.reset();
    });
  }

 private:
  std::unique_ptr<platform::ConnectivitySource> source_;
};

}  // namespace

std::unique_ptr<ConnectivityService> makePlatformConnectivityService() {
  return std::make_unique<PlatformConnectivityService>();
}

}  // namespace connection
