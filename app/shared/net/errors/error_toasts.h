// Error toasts of failed manager calls, and the check-network toast: at most one
// every 800 ms (on the kit's clock), none inside a silent call, none while the
// tunnel is changing state.
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/shared/net/errors/call_context.h"

namespace neterrors {

// Where error toasts go; the toast service implements it, tests record.
class ErrorToastSink {
 public:
  virtual ~ErrorToastSink() = default;
  virtual void showErrorToast(const QString& text, const std::optional<QString>& semanticsId) = 0;
};

class ErrorToasts {
 public:
  static constexpr kit::Duration kCheckNetworkInterval{800};

  // Not owned; null drops toasts.
  static void setSink(ErrorToastSink* sink);
  static ErrorToastSink* sink();

  // An error toast now, unless the context is silent or the text empty.
  static void showError(const QString& text, const CallContext& context);

  // The tunnel's "changing state" predicate; installed by the VPN service.
  static void setCheckNetworkSuppression(std::function<bool()> predicate);
  static void clearCheckNetworkSuppression();
  // The predicate of the tunnel: true while `phase()` is connecting, reconnecting
  // or disconnecting.
  enum class TunnelPhase { disconnected, connecting, connected, reconnecting, disconnecting };
  static void suppressWhileTunnelChanges(std::function<TunnelPhase()> phase);
  static bool isChangingState(TunnelPhase phase);

  // Schedules the "checkNetwork" toast for after the current turn, unless silent,
  // suppressed, or one was scheduled less than 800 ms ago. True when scheduled.
  static bool maybeShowCheckNetworkToast(const CallContext& context);

  // Forgets the last toast time and the predicate (tests).
  static void reset();
};

}  // namespace neterrors
