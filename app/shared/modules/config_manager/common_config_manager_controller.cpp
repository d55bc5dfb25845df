/*
 * Takes an address from the screen to a joined manager and reports the outcome as UI actions.
 * setAddress() rejects an empty address, then switchManager() joins through the login service.
 * Success clears the sign-in if the address differs from the current one, while failure goes to
 * handleSwitchManagerError() for a toast. isSwitching is both the lock against a second join and
 * the busy state that others can observe.
 */
#include "app/shared/modules/config_manager/common_config_manager_controller.h"

#include "app/kit/locator.h"
#include "app/kit/loop.h"
#include "app/shared/base/controller_registry.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/official_manager_addresses.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/user/user_model.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/login/common_login_controller.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/login/login_service.h"
#include "app/shared/net/version_check/version_checker.h"

namespace app {

using orbelan::net::GrpcInitErrorType;
using appbase::UiActionType;

namespace {

// Returns the slot itself, so a service once found is kept, while a miss leaves it null and is
// looked up again on the next call.
template <typename T>
std::shared_ptr<T>& located(std::shared_ptr<T>& slot) {
  if (!slot) slot = kit::Locator::instance().find<T>();
  return slot;
}

}  // namespace

CommonConfigManagerController::CommonConfigManagerController(CommonConfigManagerServices services)
    : services_(std::move(services)) {}

LoginService& CommonConfigManagerController::loginService() {
  // Callers get a reference, so a locator miss falls back to fromLocator(), whose result is kept
  // for later calls.
  if (!located(services_.loginService)) services_.loginService = LoginService::fromLocator({});
  return *services_.loginService;
}
YarvManager* CommonConfigManagerController::yarvManager() { return located(services_.yarvManager).get(); }
orbelan::net::GrpcClient* CommonConfigManagerController::grpcClient() { return located(services_.grpcClient).get(); }
UserModel* CommonConfigManagerController::userModel() {
  return services_.userModel != nullptr ? services_.userModel : UserModel::instance();
}

QString CommonConfigManagerController::managerAddress() {
  YarvManager* manager = yarvManager();
  return manager != nullptr ? manager->currentAddress.value() : QString();
}

QStringList CommonConfigManagerController::historyAddresses() {
  YarvManager* manager = yarvManager();
  return manager != nullptr ? manager->history().getConnectionHistory() : QStringList();
}

QString CommonConfigManagerController::defaultOfficialAddress() {
  return OfficialManagerAddresses::current().defaultAddress;
}

std::optional<QString> CommonConfigManagerController::validateAddress(const QString& address) const {
  // Tests the raw text, so an address of spaces passes here and reaches the join trimmed to
  // nothing.
  if (address.isEmpty()) return i18n::tr(QStringLiteral("addressEmpty"));
  return std::nullopt;
}

kit::Task<void> CommonConfigManagerController::setAddress(QString address) {
  if (auto message = validateAddress(address)) {
    errorText.set(std::move(message));
    co_return;
  }
  // Removes the message of an earlier attempt; join failures appear as toasts and do not set
  // errorText.
  errorText.set(std::nullopt);
  auto switching = switchManager(std::move(address));
  co_await switching;
}

kit::Task<void> CommonConfigManagerController::forgetSignIn() {
  // The stored login is gone before the user model is reset and the login controller reloads.
  auto removing = UserLoginStorage::removeAll();
  co_await removing;
  // The store's remove is immediate; its file write follows on its own.
  AppStorage::store().remove(storage_keys::kLastLoginMethod);
  AppStorage::store().remove(storage_keys::kLastLoginAccount);
  if (UserModel* model = userModel()) model->resetAllState();
  if (auto login = appbase::ControllerRegistry::instance().findLast<CommonLoginController>()) {
    // Not awaited: its reload overlaps the way back to the login page.
    kit::post([login] { auto reset = login->handleManagerSwitched(); });
  }
}

kit::Task<GrpcInitErrorType> CommonConfigManagerController::switchManager(QString address) {
  // A call during a running join is turned away here, before the error handling, so it shows no
  // toast.
  if (isSwitching.value()) co_return GrpcInitErrorType::connectionError;
  const QString trimmed = address.trimmed();
  // Taken before the join, because afterwards the current address may already be the new one and
  // the old manager's sign-in would be kept. Both sides are trimmed, so stray spaces do not count
  // as a change.
  const bool isSame = managerAddress().trimmed() == trimmed;
  isSwitching.set(true);
  emitUiAction(UiActionType::commonLoading, true);
  // Ends the busy state on every way out, including an exception from forgetSignIn(). It runs
  // after the success actions are emitted, so isSwitching is still true at that point. It holds a
  // plain pointer, so the controller must outlive this coroutine.
  struct Done {
    CommonConfigManagerController* self;
    ~Done() {
      self->isSwitching.set(false);
      self->emitUiAction(UiActionType::commonLoading, false);
    }
  } done{this};

  // The join must run the version check even after a version-refused logout.
  auto& flags = orbelan::net::versionFlags();
  flags.skipNextVersionCheck = false;
  flags.reconnectBeforeLogin = false;

  GrpcInitErrorType result = GrpcInitErrorType::connectionError;
  try {
    auto joining = loginService().initGrpcClient(trimmed.toStdString(), true);
    result = co_await joining;
  } catch (...) {
    // An exception from the join is handled like a failed connection, so the user still gets a
    // toast.
    result = GrpcInitErrorType::connectionError;
  }

  if (result == GrpcInitErrorType::success) {
    if (!isSame) {
      auto forgetting = forgetSignIn();
      // Awaited before the success action, since the screen answers that action by heading for the
      // login page.
      co_await forgetting;
    }
    emitUiAction(UiActionType::commonShowToast, i18n::tr(QStringLiteral("joinSuccess")), false);
    emitUiAction(UiActionType::configManagerSwitchSuccess);
  } else {
    handleSwitchManagerError(result);
  }
  co_return result;
}

void CommonConfigManagerController::handleSwitchManagerError(GrpcInitErrorType error) {
  switch (error) {
    case GrpcInitErrorType::addressEmpty:
      emitUiAction(UiActionType::commonShowToast, i18n::tr(QStringLiteral("addressEmpty")), true);
      return;
    case GrpcInitErrorType::invalidAddressFormat:
      emitUiAction(UiActionType::commonShowToast, i18n::tr(QStringLiteral("invalidAddressFormat")), true);
      return;
    case GrpcInitErrorType::connectionError:
      emitUiAction(UiActionType::commonShowToast, i18n::tr(QStringLiteral("connectionErrorManager")), true);
      // Only a failed connection sets the client's TLS choice back to on; the address errors above
      // leave it alone.
      if (orbelan::net::GrpcClient* client = grpcClient()) client->useTls().set(true);
      return;
    default:
      // A version verdict: the version check has shown its own dialog.
      return;
  }
}

}  // namespace app
