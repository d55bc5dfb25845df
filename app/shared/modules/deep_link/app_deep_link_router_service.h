// The one receiver of links from the runner ("yarv/deep_link"): asks once for the
// link that started the program, takes every later "onUri", checks each link and
// hands it to the open-app or the invitation consumer. An invitation that arrives
// before its consumer exists waits in one slot; the newest wins.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app/kit/future.h"

namespace uiengine {
class BinaryMessenger;
}

namespace app {

class AppDeepLinkRouterService {
 public:
  using Handler = std::function<kit::Task<void>(QString link)>;
  static constexpr const char* kChannel = "yarv/deep_link";
  static constexpr qsizetype kMaxLinkLength = 8192;

  enum class LinkKind { openApp, invitation, ignored };

  static AppDeepLinkRouterService& instance();
  AppDeepLinkRouterService() = default;
  // Stops serving the channel; the messenger must still exist.
  ~AppDeepLinkRouterService();
  AppDeepLinkRouterService(const AppDeepLinkRouterService&) = delete;
  AppDeepLinkRouterService& operator=(const AppDeepLinkRouterService&) = delete;

  // The messenger the runner is linked to; without one nothing is received.
  void setMessenger(uiengine::BinaryMessenger* messenger) { messenger_ = messenger; }

  // Keeps `openApp` on every call; the first call installs the channel handler and
  // routes the launch link. A runner without the channel is not a failure.
  kit::Task<void> initialize(Handler openApp);
  // Registers the invitation consumer and starts it on a held link, not awaited.
  void setInvitationHandler(Handler handler);
  kit::Task<void> routeUri(QString link);

  // Which consumer a link belongs to; the text is neither trimmed nor logged.
  static LinkKind classify(const QString& link);

  bool isInitialized() const { return initialized_; }
  const std::optional<QString>& heldInvitationLink() const { return heldInvitation_; }

 private:
  uiengine::BinaryMessenger* messenger_ = nullptr;
  bool initialized_ = false;
  Handler openApp_;
  Handler invitation_;
  std::optional<QString> heldInvitation_;
};

}  // namespace app
