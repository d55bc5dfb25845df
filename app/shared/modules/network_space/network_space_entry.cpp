/*
 * Lets other code use network spaces without holding the screen. One function runs a registered
 * opener, one obtains a ticket and hands the finished address to the caller's launch function, and
 * one refreshes a live controller. They are coroutines, and the opener slot is the only state kept
 * here.
 */
#include "app/shared/modules/network_space/network_space_entry.h"

#include <typeinfo>

#include "app/shared/base/controller_registry.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/modules/handover/cascade_ticket_service.h"
#include "app/shared/modules/handover/client_handover.h"
#include "app/shared/modules/network_space/common_network_space_controller.h"
#include "app/shared/modules/network_space/exception_type_name.h"

namespace app {

// One slot for the whole process, created on first use and returned by reference, so the same call
// serves to fill, read and reset it.
std::optional<NetworkSpaceEntry::Opener>& NetworkSpaceEntry::opener() {
  static std::optional<Opener> slot;
  return slot;
}

kit::Task<bool> NetworkSpaceEntry::open() {
  // The slot may be unset or hold an empty function; calling the latter would throw.
  if (!opener() || !*opener()) co_return false;
  // The slot can be reset or replaced while the opener is suspended. The copy keeps the function
  // and its captures alive until the wait ends.
  const Opener copy = *opener();
  auto opening = copy();
  co_await opening;
  co_return true;
}

// The id and the manager address are checked before the ticket request, so a call that cannot
// succeed asks for no ticket. Parameters are taken by value because they must outlast the
// suspensions.
kit::Task<std::optional<QString>> NetworkSpaceEntry::openSpaceInManager(QString spaceId, Launch launch) {
  const QString failure = i18n::tr(QStringLiteral("networkSpaceOpenFailed"));
  if (spaceId.trimmed().isEmpty()) co_return failure;
  const QString managerAddress = CommonNetworkSpaceController::currentManagerAddress();
  if (!ClientHandover::managerOrigin(managerAddress)) co_return failure;
  try {
    auto asking = CascadeTicketService::request();
    const CascadeTicketResult ticket = co_await asking;
    // The service's own message is preferred; the general text fills in when it gives none.
    if (!ticket.ticket) co_return ticket.errorMessage.value_or(failure);
    const auto address =
        ClientHandover::buildSpaceUri(CommonNetworkSpaceController::managerLanguage(),
                                      managerAddress, spaceId, *ticket.ticket);
    if (!address || !launch) co_return failure;
    auto launching = launch(*address);
    if (co_await launching) co_return std::nullopt;
    co_return failure;
  } catch (const std::exception& error) {
    logUtil().error(QStringLiteral("Open space in manager failed type=") + exceptionTypeName(error),
                    QStringLiteral("NetworkSpace"));
    co_return failure;
  }
}

kit::Task<void> NetworkSpaceEntry::refreshSpaces() {
  auto controller = appbase::ControllerRegistry::instance().findLast<CommonNetworkSpaceController>();
  if (!controller) co_return;
  auto refreshing = controller->refreshSpaces();
  // The screen owns its controller: a screen closed meanwhile ends the wait.
  controller.reset();
  co_await refreshing;
}

}  // namespace app
