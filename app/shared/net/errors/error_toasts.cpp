/*
 * Decides which failed calls produce a toast and hands the text to the installed sink. The sink,
 * the suppression predicate and the time of the last check-network toast live in one process-wide
 * state. Plain error toasts reach the sink at once, while the check-network toast is rate-limited
 * and posted to the loop.
 */
#include "app/shared/net/errors/error_toasts.h"

#include "app/kit/loop.h"
#include "app/shared/common/i18n/translator.h"

namespace neterrors {
namespace {

struct ToastState {
  ErrorToastSink* sink = nullptr;
  std::function<bool()> suppression;
  std::optional<kit::MonoTime> lastCheckNetwork;
};

ToastState& state() {
  static ToastState s;
  return s;
}

}  // namespace

void ErrorToasts::setSink(ErrorToastSink* sink) { state().sink = sink; }
ErrorToastSink* ErrorToasts::sink() { return state().sink; }

void ErrorToasts::showError(const QString& text, const CallContext& context) {
  if (context.silent || text.isEmpty() || !state().sink) return;
  state().sink->showErrorToast(text, context.errorToastId);
}

void ErrorToasts::setCheckNetworkSuppression(std::function<bool()> predicate) {
  state().suppression = std::move(predicate);
}

void ErrorToasts::clearCheckNetworkSuppression() { state().suppression = nullptr; }

bool ErrorToasts::isChangingState(TunnelPhase phase) {
  return phase == TunnelPhase::connecting || phase == TunnelPhase::reconnecting ||
         phase == TunnelPhase::disconnecting;
}

void ErrorToasts::suppressWhileTunnelChanges(std::function<TunnelPhase()> phase) {
  if (!phase) {
    clearCheckNetworkSuppression();
    return;
  }
  setCheckNetworkSuppression([phase = std::move(phase)] { return isChangingState(phase()); });
}

bool ErrorToasts::maybeShowCheckNetworkToast(const CallContext& context) {
  ToastState& s = state();
  // Silent and suppressed calls leave before the time is stored, so they don't use up the
  // interval.
  if (context.silent) return false;
  if (s.suppression && s.suppression()) return false;
  const kit::MonoTime now = kit::processClock().now();
  // After a toast at 1000 ms, a call at 1799 ms is refused and one at 1800 ms passes; a refusal
  // doesn't extend the wait.
  if (s.lastCheckNetwork && now - *s.lastCheckNetwork < kCheckNetworkInterval) return false;
  s.lastCheckNetwork = now;
  // Copied because the posted task may outlive the referenced context.
  const std::optional<QString> id = context.errorToastId;
  kit::post([id] {
    if (ErrorToastSink* sink = state().sink) sink->showErrorToast(i18n::tr(QStringLiteral("checkNetwork")), id);
  });
  return true;
}

void ErrorToasts::reset() {
  state().suppression = nullptr;
  state().lastCheckNetwork.reset();
}

}  // namespace neterrors
