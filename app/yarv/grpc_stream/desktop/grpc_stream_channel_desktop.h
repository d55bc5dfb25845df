// The listener of the tunnel plug-in's relayed control-stream events (each one
// handed to GrpcStreamEventHandler as it arrives), and the notice that tells the
// user why the manager ended the connection: one dialog
// at a time, the same code not twice while it is on screen, a different code held
// in one waiting slot, nothing while logging out or signed out, and nothing until
// the application is in front with a window to show it on. A waiting notice is
// retried every 300 ms, on return to the foreground, and when the notice on
// screen closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/future.h"
#include "app/kit/subscription.h"

namespace uiengine {
class ValueMap;
}
namespace connection {
class VpnConnectionController;
}

namespace yarv {

class TunnelPluginChannel;

class GrpcStreamChannelDesktop {
 public:
  static constexpr int kNoCode = -999;

  // Completes at once; the dialog is not waited for.
  static void showDisconnectDialogIfNeeded(bool fromRemoteDisconnect, int messageCode);
  // The manager's disconnect code as a remote-disconnect notice: completes when it
  // is shown, queued or dropped.
  static kit::Task<void> showDisconnectDialogIfNeeded(int messageCode,
                                                      std::shared_ptr<connection::VpnConnectionController> controller);
  // No notice showing or waiting (a dialog on screen stays open).
  static void resetNoticeState();
  static void flushPendingDisconnectDialog();
  // Stops listening to the relayed stream events and resets the queue; a dialog on
  // screen stays open.
  static kit::Task<void> removeGrpcStreamListener();
  // (Re)subscribes to the plug-in's relayed stream events; the notice queue starts
  // afresh.
  static kit::Task<void> addGrpcStreamListener(TunnelPluginChannel& channel);
  // Starts the handling of one relayed event (GrpcStreamEventHandler) without
  // waiting for it.
  static void handleGrpcStreamEvent(const uiengine::ValueMap& event);

  // The relayed stream events' subscription, filled by whoever adds the listener.
  static void setGrpcStreamSubscription(kit::Subscription subscription);
  static void setCurrentSessionConfigKey(std::string key);
  static const std::string& currentSessionConfigKey();

  static int showingCode();
  static int pendingCode();
  static bool isRetryActive();

  // Where the lines go; unset: the application log (tag "desktop.grpc").
  static void setLogSink(std::function<void(const std::string& line)> sink);
  // Forgets everything, the observer included; for tests.
  static void resetForTests();
};

}  // namespace yarv
