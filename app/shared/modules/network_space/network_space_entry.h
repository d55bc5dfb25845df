// The static entry to network spaces for the rest of the application: bring the
// network-space screen to the front, open a space in the web console without a
// screen, and refresh the live screen's list.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "app/kit/future.h"

namespace app {

class NetworkSpaceEntry {
 public:
  using Opener = std::function<kit::Task<void>()>;
  // Receives the hand-over address; true when the browser took it.
  using Launch = std::function<kit::Task<bool>(const QUrl& address)>;

  // Filled by the home page while it exists.
  static std::optional<Opener>& opener();

  // False when no home page registered its opener.
  static kit::Task<bool> open();
  // None on success, else the text to show.
  static kit::Task<std::optional<QString>> openSpaceInManager(QString spaceId, Launch launch);
  // Refreshes the newest live network-space screen and waits for it; nothing
  // without one.
  static kit::Task<void> refreshSpaces();
};

}  // namespace app
