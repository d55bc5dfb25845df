/*
 * Keeps at most one pending invitation and starts it when stage, token and session allow. Links
 * enter through handleUri, page changes through enterStageAfterDelay, and both lead to
 * completeAuthentication, which moves the pending request into a run. When a run ends it asks
 * again, so an invitation that arrived meanwhile gets its turn. isRunning_ keeps runs from
 * overlapping, and the expiry, poll and stage timers share the same pending state.
 */
#include "app/shared/modules/invitation_handover/invitation_handover_coordinator.h"

#include "app/kit/locator.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/modules/deep_link/app_deep_link_router_service.h"
#include "app/shared/modules/invitation/invitation_flow.h"
#include "app/shared/modules/invitation_handover/invitation_handover_parser.h"
#include "app/shared/modules/network_space/network_space_entry.h"
#include "app/shared/net/grpc_client/grpc_client.h"

namespace app {

namespace {

const QString kLogTag = QStringLiteral("invitation");

QDateTime wallNow() { return kit::processClock().wallNow(); }

}  // namespace

InvitationHandoverCoordinator& InvitationHandoverCoordinator::instance() {
  // Allocated once and not freed, so the timer callbacks and the link handler that capture this
  // stay valid until the process ends.
  static auto* coordinator = new InvitationHandoverCoordinator();
  return *coordinator;
}

InvitationHandoverCoordinator::InvitationHandoverCoordinator() { setDefaults(); }

void InvitationHandoverCoordinator::setDefaults() {
  hooks.present = [](QString code, bool autoJoin) -> kit::Task<InvitationFlowResult> {
    auto flow = InvitationFlow::instance().start(std::move(code), autoJoin);
    co_return co_await flow;
  };
  hooks.openNetworkSpacePage = []() -> kit::Task<void> {
    auto opening = NetworkSpaceEntry::open();
    co_await opening;
  };
  hooks.sessionReady = [] {
    auto client = kit::Locator::instance().find<orbelan::net::GrpcClient>();
    return client && client->channel() && client->isConnected();
  };
  hooks.supersede = [] { InvitationFlow::instance().supersede(); };
  hooks.currentManagerAddress = [] {
    auto manager = kit::Locator::instance().find<YarvManager>();
    return manager ? manager->currentAddress.value() : QString();
  };
  hooks.hasToken = [] { return !UserLoginStorage::getAccessToken().isEmpty(); };
  hooks.hasPendingMfaGate = [] { return !UserLoginStorage::getPendingMfaGate().isEmpty(); };
}

void InvitationHandoverCoordinator::initialize(SpaceOperation openSpaceInManager, SpaceOperation refreshAfterJoin,
                                               std::function<kit::Task<void>(QString)> showError) {
  auto showErrorHook = std::move(showError);
  setDefaults();
  hooks.openSpaceInManager = std::move(openSpaceInManager);
  hooks.refreshAfterJoin = std::move(refreshAfterJoin);
  hooks.showError = std::move(showErrorHook);
  // A stage entered before this call is dropped, so nothing starts until a page announces itself
  // again.
  setStage();
  AppDeepLinkRouterService::instance().setInvitationHandler([this](QString link) { return handleUri(std::move(link)); });
}

// Cancelling both timers matters as much as the stage: a delayed entry or a session poll left over
// from the old page could otherwise start an invitation on the wrong one.
void InvitationHandoverCoordinator::setStage(InvitationHandoverStage) {
  stage_ = InvitationStage::waiting;
  stageTimer_.cancel();
  pollTimer_.reset();
}

void InvitationHandoverCoordinator::enterLoginPage() { enterStageAfterDelay(InvitationStage::loginPage); }

void InvitationHandoverCoordinator::completeAfterHomeFirstFrame() {
  enterStageAfterDelay(InvitationStage::home);
}

// A timer rather than an awaited delay: a newer stage cancels it, and nothing is
// left suspended on the clock when the clock goes first.
void InvitationHandoverCoordinator::enterStageAfterDelay(InvitationStage target) {
  // Waiting applies during the delay, so a link that arrives in these 500 ms is stored and then
  // picked up by the timer.
  setStage();
  stageTimer_ = kit::processClock().after(kStageDelay, [this, target] {
    stage_ = target;
    auto completing = completeAuthentication();
  });
}

// Replaces any earlier pending invitation. The manager address is noted here because the
// invitation holds for that manager only; completeAuthentication compares it later.
void InvitationHandoverCoordinator::store(QString code, QDateTime expiresAt, bool autoJoin) {
  pending_ = InvitationHandoverRequest{std::move(code), expiresAt};
  pendingAutoJoin_ = autoJoin;
  pendingManagerAddress_ = hooks.currentManagerAddress();
  // An expiry 300 s ahead gives a timer of 300000 ms; one already past gives 0 rather than a
  // negative duration.
  const qint64 remainingMs = std::max<qint64>(0, wallNow().msecsTo(expiresAt));
  expiryTimer_ = kit::processClock().after(kit::Duration(remainingMs), [this] { clearPending(); });
}

void InvitationHandoverCoordinator::clearPending() {
  expiryTimer_.cancel();
  pending_.reset();
  pendingManagerAddress_.reset();
  pendingAutoJoin_ = false;
}

void InvitationHandoverCoordinator::pollSession() {
  // One poll at a time: repeated checks while the session is down do not stack timers.
  if (pollTimer_) return;
  pollTimer_ = kit::processClock().after(kPollInterval, [this] {
    // Forgotten first (the clock holds the running callback): the check may arm the next one.
    pollTimer_.reset();
    auto checking = completeAuthentication();
  });
}

kit::Task<bool> InvitationHandoverCoordinator::completeAuthentication() {
  if (isRunning_ || !pending_) co_return false;
  // Checked here as well as by the expiry timer, since this check may run before a due timer has
  // fired.
  if (pending_->expiresAt <= wallNow()) {
    clearPending();
    co_return false;
  }
  // The client moved to another manager after the invitation was stored, so it is dropped rather
  // than shown there.
  if (pendingManagerAddress_ != hooks.currentManagerAddress()) {
    clearPending();
    co_return false;
  }
  const bool hasToken = hooks.hasToken();
  bool openSpacesFirst = false;
  switch (stage_) {
    case InvitationStage::waiting:
      co_return false;
    case InvitationStage::loginPage:
      // With a token present the login page is about to be left; the invitation stays pending for
      // the home stage.
      if (hasToken) co_return false;
      if (!hooks.sessionReady()) {
        // Comes back every 500 ms until the session is ready. The polling ends by itself once the
        // invitation expires or the stage changes.
        pollSession();
        co_return false;
      }
      break;
    case InvitationStage::home:
      // Kept pending, without a poll: the next stage change or link triggers another try.
      if (!hasToken || hooks.hasPendingMfaGate()) co_return false;
      openSpacesFirst = true;
      break;
  }
  // Copied out before clearPending wipes them. From here on, a filled pending_ can only mean a
  // newer invitation, which run relies on.
  const bool autoJoin = pendingAutoJoin_;
  QString code = pending_->code;
  clearPending();
  isRunning_ = true;
  runningCode_ = code;
  // Not awaited, so true means the invitation was started, not that the user finished with it.
  auto running = run(std::move(code), autoJoin, openSpacesFirst);
  co_return true;
}

kit::Task<void> InvitationHandoverCoordinator::handleUri(QString link) {
  const QString current = hooks.currentManagerAddress();
  auto request = InvitationHandoverParser::tryParse(link, current);
  if (!request) {
    if (InvitationHandoverParser::hasManagerMismatch(link, current)) {
      logUtil().info(QStringLiteral("Invitation link ignored: manager mismatch"), kLogTag);
      if (hooks.showError) {
        auto showing = hooks.showError(i18n::tr(QStringLiteral("invitationManagerMismatch")));
        co_await showing;
      }
    } else {
      logUtil().info(QStringLiteral("Invitation link ignored: invalid format"), kLogTag);
    }
    co_return;
  }
  if (isRunning_) {
    // The same link opened twice is ignored while its dialog is up. A different code is stored
    // before supersede is called, so the ending run finds it and starts it.
    if (request->code != runningCode_) {
      store(request->code, request->expiresAt, false);
      if (hooks.supersede) hooks.supersede();
    }
    co_return;
  }
  store(request->code, request->expiresAt, false);
  auto completing = completeAuthentication();
  co_await completing;
}

kit::Task<void> InvitationHandoverCoordinator::run(QString code, bool autoJoin, bool openSpacesFirst) {
  // Stays failed when something throws before the flow returns its result.
  InvitationFlowExit exit = InvitationFlowExit::failed;
  try {
    if (openSpacesFirst) {
      if (hooks.openNetworkSpacePage) {
        auto opening = hooks.openNetworkSpacePage();
        co_await opening;
      }
      auto settling = kit::processClock().delay(kSpacesSettle);
      co_await settling;
    }
    InvitationFlowResult result{InvitationFlowExit::superseded, {}};
    // A newer link may have arrived while the spaces page opened or settled. The old code is then
    // not presented, and the superseded result passes through the switch without action.
    if (!pending_) {
      auto presenting = hooks.present(code, autoJoin);
      result = co_await presenting;
    }
    exit = result.exit;
    switch (result.exit) {
      case InvitationFlowExit::joined:
        if (hooks.refreshAfterJoin) {
          auto refreshing = hooks.refreshAfterJoin(result.spaceId);
          co_await refreshing;
        }
        break;
      case InvitationFlowExit::enteredSpace:
        if (hooks.openSpaceInManager) {
          auto opening = hooks.openSpaceInManager(result.spaceId);
          co_await opening;
        }
        break;
      case InvitationFlowExit::loginRequested:
      case InvitationFlowExit::loggedOut:
        // Keeps the code for 1800 s so it outlasts the sign-in, unless a newer invitation already
        // waits. Only a login asked for by the flow sets autoJoin; after a logout the user is
        // asked again.
        if (!pending_) {
          store(code, wallNow().addSecs(kKeptAcrossSignInSeconds), result.exit == InvitationFlowExit::loginRequested);
        }
        break;
      default:
        break;
    }
  } catch (...) {
    // The flow reports its own failures; the run just ends.
  }
  isRunning_ = false;
  runningCode_.reset();
  // After loginRequested the stage may still be the login page, where an immediate retry would
  // present the same code again; the next stage entry takes it up instead. The flag above must be
  // cleared first, or this call would return at once.
  if (exit != InvitationFlowExit::loginRequested) auto next = completeAuthentication();
}

}  // namespace app
