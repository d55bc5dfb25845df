/*
 * Scripted start, stop and switchNode calls are recorded first, then answered by the field set for
 * that operation. In held mode the coroutine leaves a completer in its operation's list and
 * suspends; a release or fail method settles the oldest entry, which lets the coroutine finish.
 * The state-machine effects of start and stop come before the answer is chosen, except a stop's
 * completion step, which comes after it.
 */
#include "tests/support/connection/fake_vpn_service.h"

#include <stdexcept>

namespace testsupport {

using connection::UserIntent;
using connection::VpnDisplayState;

namespace {

// Held calls are settled in the order they were made. With an empty list, out stays untouched and
// false tells the caller there is nothing to settle.
template <typename T>
bool takeOldest(std::vector<kit::Completer<T>>& held, kit::Completer<T>& out) {
  if (held.empty()) return false;
  out = held.front();
  held.erase(held.begin());
  return true;
}

}  // namespace

FakeVpnService::FakeVpnService(connection::VpnStateMachineDeps deps)
    : VpnServiceSessionReadyMixin(std::move(deps)) {}

kit::Task<bool> FakeVpnService::start(connection::VpnStartOptions options) {
  starts.push_back(options);
  if (options.userIntent) updateIntent(UserIntent::userConnect);
  // A reconnect passes false for both flags, any other start passes true for both. This runs
  // before the switch, so a start that then throws or is held has already begun its attempt.
  beginUserConnectAttempt(!options.isReconnect, !options.isReconnect);
  switch (startAnswer) {
    case Answer::value:
      co_return startResult;
    case Answer::exception:
      throw std::runtime_error("start failed");
    case Answer::held:
      break;
  }
  kit::Completer<bool> completer;
  heldStarts_.push_back(completer);
  auto answer = completer.future();
  const bool result = co_await answer;
  co_return result;
}

kit::Task<void> FakeVpnService::stop(connection::VpnStopOptions options) {
  stops.push_back(options);
  if (options.userIntent) updateIntent(UserIntent::userDisconnect);
  // Tests the current intent, not the option: a stop without userIntent still shows disconnecting
  // if the intent was already userDisconnect.
  if (intent() == UserIntent::userDisconnect) {
    setRetrying(false);
    setDisplayDirectly(VpnDisplayState::disconnecting);
  }
  cancelConnectAttempt();
  switch (stopAnswer) {
    case Answer::value:
      onDisconnectComplete();
      co_return;
    case Answer::exception:
      throw std::runtime_error("stop failed");
    case Answer::held:
      break;
  }
  kit::Completer<void> completer;
  heldStops_.push_back(completer);
  auto done = completer.future();
  // A completer failed through failStop rethrows here, so onDisconnectComplete is skipped, just as
  // with the exception answer.
  co_await done;
  onDisconnectComplete();
}

kit::Task<connection::NodeSwitchResult> FakeVpnService::switchNode(bool autoSelect, std::string networkId,
                                                                   std::string nodeId,
                                                                   std::optional<std::string> userGroup) {
  switches.push_back({autoSelect, std::move(networkId), std::move(nodeId), std::move(userGroup)});
  switch (switchAnswer) {
    case Answer::value:
      co_return switchResult;
    case Answer::exception:
      throw std::runtime_error("switch failed");
    case Answer::held:
      break;
  }
  kit::Completer<connection::NodeSwitchResult> completer;
  heldSwitches_.push_back(completer);
  auto answer = completer.future();
  connection::NodeSwitchResult result = co_await answer;
  co_return result;
}

kit::Task<void> FakeVpnService::pushProbeInfo(uiengine::ValueList payload, std::string networkId) {
  probeInfoPushes.push_back({std::move(payload), std::move(networkId)});
  co_return;
}

bool FakeVpnService::releaseStart(bool result) {
  kit::Completer<bool> c;
  // The && short-circuits: with nothing held, the blank completer is never completed.
  return takeOldest(heldStarts_, c) && c.complete(result);
}

bool FakeVpnService::failStart(const std::string& message) {
  kit::Completer<bool> c;
  return takeOldest(heldStarts_, c) && c.fail(std::make_exception_ptr(std::runtime_error(message)));
}

bool FakeVpnService::releaseStop() {
  kit::Completer<void> c;
  return takeOldest(heldStops_, c) && c.complete();
}

bool FakeVpnService::failStop(const std::string& message) {
  kit::Completer<void> c;
  return takeOldest(heldStops_, c) && c.fail(std::make_exception_ptr(std::runtime_error(message)));
}

bool FakeVpnService::releaseSwitch(connection::NodeSwitchResult result) {
  kit::Completer<connection::NodeSwitchResult> c;
  return takeOldest(heldSwitches_, c) && c.complete(std::move(result));
}

void FakeVpnService::endHeldCalls() {
  while (failStart("test ended")) {
  }
  while (failStop("test ended")) {
  }
  kit::Completer<connection::NodeSwitchResult> c;
  // Switches have no fail method of their own, so their list is drained directly until it is
  // empty.
  while (takeOldest(heldSwitches_, c)) {
    c.fail(std::make_exception_ptr(std::runtime_error("test ended")));
  }
}

}  // namespace testsupport
