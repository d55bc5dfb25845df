/*
 * Loads the account's spaces into four observable lists and opens the manager's web console for
 * one of them or for creating a new one. Loads run one after another through refreshSpaces, and
 * each successful one refills the lists and then settles which category is expanded. Opening goes
 * through openManager, which asks for a ticket, lets a caller-supplied builder make the address
 * and emits it as a UI action. Both paths suspend, so they hold a copy of the shared alive flag
 * and check it before touching members again after a wait.
 */
#include "app/shared/modules/network_space/common_network_space_controller.h"

#include <typeinfo>

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/handover/cascade_ticket_service.h"
#include "app/shared/modules/handover/client_handover.h"
#include "app/shared/modules/network_space/exception_type_name.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace app {
namespace {

const QString kTag = QStringLiteral("NetworkSpace");

QString typeNameOf(const std::exception& error) { return exceptionTypeName(error); }

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Either lookup may come back null: loadOnce then reports a failed load, and categoryOf falls back
// to the stored login account.
CommonNetworkSpaceController::CommonNetworkSpaceController()
    : userRepository_(kit::Locator::instance().find<UserRepository>()),
      userModel_(kit::Locator::instance().find<UserModel>()) {}

CommonNetworkSpaceController::~CommonNetworkSpaceController() {
  *alive_ = false;
  // Whoever waits for a queued load is not left waiting for a gone screen.
  if (auto waiting = std::move(queued_)) waiting->complete();
}

void CommonNetworkSpaceController::init() {
  auto first = refreshSpaces();
}

kit::Task<void> CommonNetworkSpaceController::refreshSpaces() {
  if (isLoading_) {
    // Callers that arrive during a load share one completer. If B and C call while A loads, a
    // single second load serves both.
    if (!queued_) queued_ = std::make_shared<kit::Completer<void>>();
    auto queued = queued_;
    auto done = queued->future();
    co_await done;
    co_return;
  }
  const std::shared_ptr<bool> alive = alive_;
  isLoading_ = true;
  auto first = loadOnce();
  if (!co_await first) co_return;
  while (*alive && queued_) {
    // The completer is taken out before the load starts, so a call made during this load queues a
    // further one instead of joining a load that may already hold older data.
    auto waiting = std::move(queued_);
    queued_.reset();
    auto again = loadOnce();
    const bool stillHere = co_await again;
    // Completed even when the controller has gone, since the destructor can no longer reach a
    // completer that was moved out of queued_.
    waiting->complete();
    if (!stillHere) co_return;
  }
  isLoading_ = false;
}

// False when the controller went away meanwhile.
kit::Task<bool> CommonNetworkSpaceController::loadOnce() {
  const std::shared_ptr<bool> alive = alive_;
  try {
    // Thrown into the handler below, so a missing repository is logged like any other failed load.
    if (!userRepository_) throw std::logic_error("no UserRepository");
    // The local copy keeps the repository alive during the call even if the controller is
    // destroyed meanwhile.
    auto repository = userRepository_;
    auto call = repository->getMySpace();
    const ApiResult<manager::v25::client::Space::List> result = co_await call;
    if (!*alive) co_return false;
    // A failed load leaves the lists and the expanded category as they were. It still returns
    // true, because the result only tells whether the controller is there.
    if (!result.isSuccess || !result.data) {
      logUtil().error(QStringLiteral("Network space load failed code=") + result.errorCode.value_or(QString()) +
                          QStringLiteral(" message=") + result.message.value_or(QString()),
                      kTag);
      co_return true;
    }
    applySpaces({result.data->spaces().begin(), result.data->spaces().end()});
    ensureExpandedCategory();
  } catch (const std::exception& error) {
    if (!*alive) co_return false;
    logUtil().error(QStringLiteral("Network space load failed type=") + typeNameOf(error), kTag);
  }
  co_return *alive;
}

void CommonNetworkSpaceController::applySpaces(const std::vector<Space>& spaces) {
  std::vector<Space> lists[4];
  // The index is the enum's numeric value, so the order of NetworkSpaceCategory must match the
  // four assignments below. A category without spaces is assigned an empty list, which clears its
  // old entries.
  for (const Space& space : spaces) lists[static_cast<int>(categoryOf(space))].push_back(space);
  systemSpaces.assign(std::move(lists[0]));
  mySpaces.assign(std::move(lists[1]));
  enterpriseSpaces.assign(std::move(lists[2]));
  otherPersonalSpaces.assign(std::move(lists[3]));
}

// The order of the tests decides: a blank space id means system whatever the type, and the
// enterprise types come before ownership. A space of type " Team " created by the user is
// therefore enterprise, not mine. Without any known account id, a remaining space counts as
// otherPersonal.
NetworkSpaceCategory CommonNetworkSpaceController::categoryOf(const Space& space) const {
  const QString kind = text(space.type()).trimmed().toLower();
  if (kind == QLatin1String("system") || text(space.spaceid()).trimmed().isEmpty()) {
    return NetworkSpaceCategory::system;
  }
  static const QStringList kEnterprise = {"enterprise", "organization", "organisation", "company", "team"};
  if (kEnterprise.contains(kind)) return NetworkSpaceCategory::enterprise;
  QString accountId = userModel_ ? userModel_->accountId.trimmed() : QString();
  if (accountId.isEmpty()) accountId = UserLoginStorage::getLastLoginAccountId().value_or(QString()).trimmed();
  if (!accountId.isEmpty() && text(space.creatorid()).trimmed() == accountId) return NetworkSpaceCategory::mine;
  return NetworkSpaceCategory::otherPersonal;
}

const kit::ObservableList<CommonNetworkSpaceController::Space>& CommonNetworkSpaceController::listOf(
    NetworkSpaceCategory category) const {
  // The cast only lets both accessors share one switch; the list is handed out as const again.
  return const_cast<CommonNetworkSpaceController*>(this)->mutableListOf(category);
}

kit::ObservableList<CommonNetworkSpaceController::Space>& CommonNetworkSpaceController::mutableListOf(
    NetworkSpaceCategory category) {
  switch (category) {
    case NetworkSpaceCategory::system: return systemSpaces;
    case NetworkSpaceCategory::mine: return mySpaces;
    case NetworkSpaceCategory::enterprise: return enterpriseSpaces;
    case NetworkSpaceCategory::otherPersonal: break;
  }
  return otherPersonalSpaces;
}

bool CommonNetworkSpaceController::canToggleCategory(NetworkSpaceCategory category) const {
  switch (category) {
    case NetworkSpaceCategory::system: return false;
    // Can be expanded even when empty, which is the state in which canCreateSpace may allow a new
    // space.
    case NetworkSpaceCategory::mine: return true;
    default: return !listOf(category).empty();
  }
}

void CommonNetworkSpaceController::toggleCategory(NetworkSpaceCategory category) {
  if (!canToggleCategory(category)) return;
  if (expandedCategory.value() == category) {
    expandedCategory.set(std::nullopt);
  } else {
    expandedCategory.set(category);
  }
}

void CommonNetworkSpaceController::ensureExpandedCategory() {
  // A category that is still usable stays expanded across reloads. Otherwise the first filled one
  // wins: if enterprise was open and is now empty, mine is empty and otherPersonal has two spaces,
  // otherPersonal opens.
  if (const auto current = expandedCategory.value(); current && canToggleCategory(*current)) return;
  for (NetworkSpaceCategory category :
       {NetworkSpaceCategory::mine, NetworkSpaceCategory::enterprise, NetworkSpaceCategory::otherPersonal}) {
    if (!listOf(category).empty()) {
      expandedCategory.set(category);
      return;
    }
  }
  expandedCategory.set(NetworkSpaceCategory::mine);
}

bool CommonNetworkSpaceController::canCreateSpace(NetworkSpaceCategory category) const {
  return category == NetworkSpaceCategory::mine && mySpaces.empty() && !UserLoginStorage::getAccessToken().isEmpty();
}

bool CommonNetworkSpaceController::reopenGuardArmed() const {
  return reopenNotBefore_ && kit::processClock().now() < *reopenNotBefore_;
}

kit::Task<void> CommonNetworkSpaceController::requestOpenSpace(Space space) {
  std::optional<QString> spaceId;
  // A system space is opened without an id, so the builder receives nullopt.
  if (categoryOf(space) != NetworkSpaceCategory::system) spaceId = text(space.spaceid());
  const QString lang = managerLanguage();
  auto opening = openManager(
      [lang, spaceId](const QString& ticket, const QString& managerAddress) {
        return ClientHandover::buildSpaceUri(lang, managerAddress, spaceId, ticket);
      },
      QStringLiteral("space"));
  co_await opening;
}

kit::Task<void> CommonNetworkSpaceController::requestOpenSystemSpace() {
  if (systemSpaces.empty()) co_return;
  auto opening = requestOpenSpace(systemSpaces.at(0));
  co_await opening;
}

kit::Task<void> CommonNetworkSpaceController::requestCreateSpace() {
  if (!canCreateSpace(NetworkSpaceCategory::mine)) co_return;
  const QString lang = managerLanguage();
  auto opening = openManager(
      [lang](const QString& ticket, const QString& managerAddress) {
        return ClientHandover::buildCreatePersonalUri(lang, managerAddress, ticket);
      },
      QStringLiteral("create-personal"));
  co_await opening;
}

kit::Task<void> CommonNetworkSpaceController::openManager(AddressBuilder buildAddress, QString target) {
  if (isOpening_ || reopenGuardArmed()) co_return;
  // The ticket belongs to the current manager: without its host it goes nowhere.
  if (!ClientHandover::managerOrigin(currentManagerAddress())) {
    notifyOpenFailed();
    co_return;
  }
  const std::shared_ptr<bool> alive = alive_;
  isOpening_ = true;
  emitUiAction(appbase::UiActionType::commonLoading, true);
  try {
    auto asking = CascadeTicketService::request();
    const CascadeTicketResult ticket = co_await asking;
    if (*alive) {
      std::optional<QUrl> address;
      if (ticket.ticket) address = buildAddress(*ticket.ticket, currentManagerAddress());
      // Covers both a missing ticket and a builder that could not make an address.
      if (!address) {
        notifyOpenFailed(ticket.errorMessage);
      } else {
        // Armed only on success, so a failed attempt can be repeated at once. It is set before the
        // address is emitted, so a releaseReopenGuard call made in response is not overwritten.
        reopenNotBefore_ = kit::processClock().now() + kReopenGuard;
        // The encoded form is plain ASCII, so reading it as Latin-1 loses nothing.
        emitUiAction(appbase::UiActionType::commonOpenExternalUrl, QString::fromLatin1(address->toEncoded()));
      }
    }
  } catch (const std::exception& error) {
    if (*alive) {
      logUtil().error(QStringLiteral("Open manager failed target=") + target + QStringLiteral(" type=") +
                          typeNameOf(error),
                      kTag);
      notifyOpenFailed();
    }
  }
  if (!*alive) co_return;  // the screen took its overlay along when it went
  // Reached after success, a missing address and a caught exception alike, which pairs it with the
  // loading action emitted above.
  emitUiAction(appbase::UiActionType::commonLoading, false);
  isOpening_ = false;
}

void CommonNetworkSpaceController::notifyOpenFailed(const std::optional<QString>& message) {
  emitUiAction(appbase::UiActionType::commonShowToast, message.value_or(QStringLiteral("networkSpaceOpenFailed")),
               true);
}

QString CommonNetworkSpaceController::managerLanguage() {
  // Only the language is compared, so a Traditional Chinese locale also gives "zh-CN".
  return i18n::translator().locale().language() == QLocale::Chinese ? QStringLiteral("zh-CN")
                                                                      : QStringLiteral("en-US");
}

QString CommonNetworkSpaceController::currentManagerAddress() {
  auto manager = kit::Locator::instance().find<YarvManager>();
  return manager ? manager->currentAddress.value() : QString();
}

}  // namespace app
