/*
 * Moves a disconnect code through one process-wide state: a request is dropped, shown at once or
 * parked in the waiting slot, and a flush takes the parked code out and sends it through the same
 * entry again. Flushes come from the retry timer, the lifecycle observer and the closing of a
 * dialog. The plug-in subscription lives in the same state, so adding or removing the listener
 * also resets the queue. The state has no lock, so calls must stay on one thread.
 */
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/kit/clock.h"
#include "app/kit/locator.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/context/app_lifecycle.h"
#include "app/shared/common/ui/dialogs/notice_dialog.h"
#include "app/shared/modules/connection/control/vpn_connection_controller.h"
#include "app/shared/net/logout/logout_locker.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_event_handler.h"
#include "app/yarv/tunnel_plugin/tunnel_plugin_channel.h"

namespace yarv {

namespace {

constexpr kit::Duration kRetryInterval{300};

// showing and showingCode describe the dialog on screen, pendingCode and pendingRemote the waiting
// slot. kNoCode marks a code as absent, so it must not be used as a real message code.
struct QueueState {
  bool showing = false;
  int showingCode = GrpcStreamChannelDesktop::kNoCode;
  int pendingCode = GrpcStreamChannelDesktop::kNoCode;
  bool pendingRemote = false;
  kit::Timer retry;
  // Created by the first deferral and then kept across listener changes; resetForTests is what
  // removes it.
  std::optional<kit::Subscription> lifecycleObserver;
  kit::Subscription grpcStream;
  std::string sessionConfigKey;
  std::function<void(const std::string&)> sink;
  // Raised whenever the queue is reset, so the close of a dialog from before does
  // not clear the state of a later one.
  unsigned epoch = 0;
};

QueueState& queue() {
  static QueueState state;
  return state;
}

const char* flag(bool value) { return value ? "true" : "false"; }

void log(const std::string& line) {
  if (queue().sink) {
    queue().sink(line);
    return;
  }
  app::logUtil().log(QString::fromStdString(line), std::nullopt, QStringLiteral("desktop.grpc"));
}

// With a sink set, the line goes there alone, and its tag and level are lost.
void logTagged(const char* tag, const std::string& line, app::LogLevel level = app::LogLevel::info) {
  if (queue().sink) {
    queue().sink(line);
    return;
  }
  app::logUtil().log(QString::fromStdString(line), level, QString::fromUtf8(tag));
}

// An unknown state counts as ready, so a notice is not held back merely because no lifecycle state
// has been reported yet.
bool readyToShow() {
  const auto state = appui::appLifecycle().value();
  return state == appui::AppLifecycleState::unknown || state == appui::AppLifecycleState::resumed;
}

// Null whenever there is no application window, even if a navigator exists; callers treat null as
// "try later".
QWidget* placeToShow() {
  if (appui::rootNavigator() == nullptr && appui::appWindow() == nullptr) return nullptr;
  return appui::appWindow();
}

// Checked for fresh requests and again when a parked code is flushed, so a code parked before
// sign-out is dropped instead of appearing after it.
bool suppressed() {
  if (app::LogoutLocker::isBusy()) {
    log("ignore disconnect dialog while logout in progress");
    return true;
  }
  if (app::UserLoginStorage::getAccessToken().isEmpty()) {
    log("ignore disconnect dialog after user logged out");
    return true;
  }
  return false;
}

// Empties the slot and stops the timer but leaves the showing fields alone; callers that also
// forget the visible dialog clear those themselves.
void dropWaiting() {
  auto& q = queue();
  q.retry.cancel();
  q.pendingCode = GrpcStreamChannelDesktop::kNoCode;
  q.pendingRemote = false;
}

// Repeated calls add neither a second observer nor a second timer. The timer keeps firing until a
// flush takes the code or finds the slot empty, or until dropWaiting cancels it.
void scheduleRetry() {
  auto& q = queue();
  if (!q.lifecycleObserver) {
    q.lifecycleObserver = appui::appLifecycle().listen([](const appui::AppLifecycleState& state) {
      if (state == appui::AppLifecycleState::resumed) GrpcStreamChannelDesktop::flushPendingDisconnectDialog();
    });
  }
  if (!q.retry.isActive()) {
    q.retry = kit::processClock().every(kRetryInterval, [] { GrpcStreamChannelDesktop::flushPendingDisconnectDialog(); });
  }
}

kit::Task<void> presentNotice(QWidget* context, QString message, unsigned epoch) {
  QPointer<QWidget> guard(context);
  appui::NoticeShowOptions options;
  options.showIcon = false;
  options.showCancel = false;
  options.confirmText = QStringLiteral("know");
  auto shown = appui::NoticeDialog::show(context, message, QString(), options);
  co_await shown;
  auto& q = queue();
  // For example, a dialog opened at epoch 4 is still up when a reset makes it 5 and a new dialog
  // opens. When the old one closes, 4 differs from 5 and it returns, leaving the new dialog's
  // showing flag set.
  if (q.epoch != epoch) co_return;
  q.showing = false;
  q.showingCode = GrpcStreamChannelDesktop::kNoCode;
  // A code that waited behind this dialog is shown now, or retried.
  if (q.pendingCode != GrpcStreamChannelDesktop::kNoCode) {
    GrpcStreamChannelDesktop::flushPendingDisconnectDialog();
    // The flush leaves the code in the slot when its conditions are not met. Queueing behind a
    // dialog starts no timer, so it has to be started here.
    if (q.pendingCode != GrpcStreamChannelDesktop::kNoCode) scheduleRetry();
  }
}

}  // namespace

void GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(bool fromRemoteDisconnect, int messageCode) {
  auto& q = queue();
  if (suppressed()) {
    dropWaiting();
    q.showing = false;
    q.showingCode = kNoCode;
    return;
  }
  // With code 7 on screen, another 7 is ignored, an 8 is parked, and a 9 after that replaces the
  // 8: the slot keeps the latest differing code.
  if (q.showing) {
    if (q.showingCode == messageCode) {
      log("ignore duplicate disconnect dialog same as showing messageCode=" + std::to_string(messageCode));
    } else {
      q.pendingCode = messageCode;
      q.pendingRemote = fromRemoteDisconnect;
      log("queue disconnect dialog while another dialog is showing messageCode=" + std::to_string(messageCode) +
          " fromRemoteDisconnect=" + flag(fromRemoteDisconnect));
    }
    return;
  }
  QWidget* context = placeToShow();
  const bool ready = readyToShow();
  if (context && ready) {
    const QString text = connection::VpnConnectionController::getMessage(messageCode);
    log("show disconnect dialog messageCode=" + std::to_string(messageCode) +
        " fromRemoteDisconnect=" + flag(fromRemoteDisconnect) + " message=" + text.toStdString());
    // Set before presentNotice starts, because its end clears these fields; set afterwards, a
    // dialog that finished at once would leave the queue marked as showing.
    q.showing = true;
    q.showingCode = messageCode;
    auto presenting = presentNotice(context, text, q.epoch);
    return;
  }
  q.pendingCode = messageCode;
  q.pendingRemote = fromRemoteDisconnect;
  log("defer disconnect dialog until app/context ready messageCode=" + std::to_string(messageCode) +
      " fromRemoteDisconnect=" + flag(fromRemoteDisconnect) + " hasContext=" + flag(context != nullptr) +
      " lifecycleReady=" + flag(ready));
  scheduleRetry();
}

void GrpcStreamChannelDesktop::flushPendingDisconnectDialog() {
  auto& q = queue();
  // An empty slot is a normal case for the timer and the foreground observer; it ends the retries.
  if (q.pendingCode == kNoCode) {
    q.retry.cancel();
    return;
  }
  // The slot and the timer stay untouched, so a later flush tries again. The controller must be
  // registered in the locator even though the notice text comes from its static function.
  if (q.showing || !readyToShow() || !placeToShow() ||
      !kit::Locator::instance().find<connection::VpnConnectionController>()) {
    return;
  }
  const int code = q.pendingCode;
  const bool remote = q.pendingRemote;
  // The slot is emptied before the call so the same code cannot be flushed twice. If the code must
  // wait again, the call below parks it and restarts the timer.
  q.pendingCode = kNoCode;
  q.retry.cancel();
  q.pendingRemote = false;
  log("flush deferred disconnect dialog messageCode=" + std::to_string(code) + " fromRemoteDisconnect=" + flag(remote));
  showDisconnectDialogIfNeeded(remote, code);
}

kit::Task<void> GrpcStreamChannelDesktop::removeGrpcStreamListener() {
  auto& q = queue();
  q.grpcStream = {};
  q.sessionConfigKey.clear();
  dropWaiting();
  q.showing = false;
  q.showingCode = kNoCode;
  ++q.epoch;
  co_return;
}

// The order matters: the old subscription goes first, then the queue is reset, and leftover
// plug-in events are drained and cleared before the new handlers are attached.
kit::Task<void> GrpcStreamChannelDesktop::addGrpcStreamListener(TunnelPluginChannel& channel) {
  auto& q = queue();
  q.grpcStream = {};
  q.sessionConfigKey.clear();
  dropWaiting();
  q.showing = false;
  q.showingCode = kNoCode;
  ++q.epoch;
  logTagged("win.desktop.eventchannel", "addGrpcStreamListener begin");
  channel.drainPendingGrpcEvents();
  if (channel.clearPendingGrpcEvents()) log("cleared pending native grpc events");
  std::optional<GrpcEventStream> stream = channel.grpcStream();
  // Without a stream the task still completes normally, with no subscription and an already reset
  // queue; the error lines are the sign of it.
  if (!stream) {
    logTagged("WireGuard", "grpcStream is null (EventChannel listen not started)", app::LogLevel::error);
    logTagged("win.desktop.eventchannel", "grpcStream is null: EventChannel not started (wireguard.grpcStream == null)",
              app::LogLevel::error);
    co_return;
  }
  GrpcEventStream::Handlers handlers;
  handlers.onEvent = [](const uiengine::ValueMap& event) {
    // A std::exception thrown while handling starts is logged here and does not escape into the
    // stream's event callback.
    try {
      handleGrpcStreamEvent(event);
    } catch (const std::exception& e) {
      logTagged("WireGuard", std::string("grpc_stream handler error: ") + e.what() + "\n", app::LogLevel::error);
    }
  };
  handlers.onError = [](const uiengine::PlatformError& error) {
    const std::string text = error.code + ": " + error.message;
    logTagged("WireGuard", "grpc_stream listen error: " + text + "\n", app::LogLevel::error);
    logTagged("win.desktop.eventchannel", "grpc_stream listen error: " + text, app::LogLevel::error);
  };
  q.grpcStream = stream->listen(std::move(handlers));
}

void GrpcStreamChannelDesktop::handleGrpcStreamEvent(const uiengine::ValueMap& event) {
  auto handling = GrpcStreamEventHandler::process().handle(event);
  (void)handling;
}

kit::Task<void> GrpcStreamChannelDesktop::showDisconnectDialogIfNeeded(
    int messageCode, std::shared_ptr<connection::VpnConnectionController> controller) {
  (void)controller;  // the notice text is the controller's static message table
  showDisconnectDialogIfNeeded(true, messageCode);
  co_return;
}

// The raised epoch keeps a dialog that is still open from changing the state when it closes.
// Unlike removeGrpcStreamListener, this keeps the subscription and the session key.
void GrpcStreamChannelDesktop::resetNoticeState() {
  auto& q = queue();
  dropWaiting();
  q.showing = false;
  q.showingCode = kNoCode;
  ++q.epoch;
}

void GrpcStreamChannelDesktop::setGrpcStreamSubscription(kit::Subscription subscription) {
  queue().grpcStream = std::move(subscription);
}
void GrpcStreamChannelDesktop::setCurrentSessionConfigKey(std::string key) { queue().sessionConfigKey = std::move(key); }
// The reference points into the shared state and changes with the next set or listener change;
// copy it to keep a value.
const std::string& GrpcStreamChannelDesktop::currentSessionConfigKey() { return queue().sessionConfigKey; }
int GrpcStreamChannelDesktop::showingCode() { return queue().showingCode; }
int GrpcStreamChannelDesktop::pendingCode() { return queue().pendingCode; }
bool GrpcStreamChannelDesktop::isRetryActive() { return queue().retry.isActive(); }
void GrpcStreamChannelDesktop::setLogSink(std::function<void(const std::string&)> sink) { queue().sink = std::move(sink); }

// The epoch rises here too instead of returning to 0, so a dialog left open from before cannot
// match a later one. The log sink stays installed.
void GrpcStreamChannelDesktop::resetForTests() {
  auto& q = queue();
  dropWaiting();
  q.showing = false;
  q.showingCode = kNoCode;
  q.lifecycleObserver.reset();
  q.grpcStream = {};
  q.sessionConfigKey.clear();
  ++q.epoch;
}

}  // namespace yarv
