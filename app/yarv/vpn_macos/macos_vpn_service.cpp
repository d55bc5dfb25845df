/*
 * Carries a macOS connect through its preparation and then reports it as failed, since the tunnel
 * hand-over is not there; it also stops the tunnel and shows the extension guide. A start checks
 * the port report, sets up the plugin and the control-stream listener, and stores a new key pair.
 * Errors thrown on the way meet in one place, which picks the guide or a toast. Coroutines hold a
 * shared flag that the destructor clears, and read it after a wait before they use the service.
 */
#include "app/yarv/vpn_macos/macos_vpn_service.h"

#include <QString>

#include <stdexcept>

#include "app/kit/locator.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "app/shared/common/ui/context/app_context.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/modules/connection/tunnel_config/virtual_network.h"
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"
#include "app/yarv/grpc_stream/desktop/grpc_stream_channel_desktop.h"
#include "app/yarv/vpn_macos/macos_extension_decision.h"
#include "app/yarv/vpn_macos/macos_extension_guide_dialog.h"

namespace yarv {

using connection::UserIntent;

namespace {
constexpr char kTag[] = "MacOSVPN";
// The hand-over of the configuration to the packet tunnel is not part of this
// application.
constexpr char kNoPacketTunnel[] = "packet tunnel hand-over is not available";
}  // namespace

// The base is initialized before the members, so it reads deps.machine before deps is moved from.
MacOSVpnService::MacOSVpnService(MacOSVpnServiceDeps deps)
    : VpnServiceSessionReadyMixin(deps.machine), deps_(std::move(deps)) {}

MacOSVpnService::~MacOSVpnService() { *alive_ = false; }

// Without a given native side the null answerer replies, so callers need no null check.
MacOSNativeQueries& MacOSVpnService::native() const { return deps_.native ? *deps_.native : *nullNative_; }

TunnelPluginChannel& MacOSVpnService::plugin() const {
  return deps_.machine.plugin != nullptr ? *deps_.machine.plugin : TunnelPlugin::instance();
}

kit::Task<bool> MacOSVpnService::start(connection::VpnStartOptions options) {
  // This is the form the reconnect loop uses. The automatic reconnect is announced before the
  // attempt itself begins.
  if (!options.userIntent && options.isReconnect) {
    beginAutomaticReconnect("macos_service_start_reconnect");
    beginUserConnectAttempt(false, false);
  }
  log().info(std::string("启动 VPN 连接 (isReconnect=") + (options.isReconnect ? "true" : "false") + ")", kTag);
  auto starting = startInternal(options.userIntent);
  const bool started = co_await starting;
  co_return started;
}

kit::Task<bool> MacOSVpnService::startInternal(bool userStart) {
  // The coroutine keeps its own copy of the flag, because the member cannot be read once the
  // service is destroyed.
  auto alive = alive_;
  auto preparing = prepareUnhealthyPortReport();
  const bool prepared = co_await preparing;
  if (!*alive) co_return false;
  if (!prepared) {
    onConnectFailed();
    co_return false;
  }
  // Only a user's start sets the intent to connect. An automatic one leaves it, so it cannot
  // overrule a disconnect the user has asked for meanwhile.
  if (userStart) {
    try {
      plugin().clearPendingGrpcEvents();
    } catch (const std::exception& e) {
      log().warning(std::string("reset native traffic stats failed: ") + e.what(), kTag);
    }
    updateIntent(UserIntent::userConnect);
    beginUserConnectAttempt();
  }

  // The text used when the preparation succeeds; an exception below replaces it with its own
  // message. Both cases then take the same error path.
  std::string failure = kNoPacketTunnel;
  try {
    auto requesting = prepareTunnelRequest();
    co_await requesting;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!*alive) co_return false;
  // The user may have disconnected during the preparation. The attempt then ends without an error
  // message, as the failure no longer matters to them.
  if (intent() == UserIntent::userDisconnect) {
    onConnectFailed();
    co_return false;
  }
  log().error("connect failed: " + failure, kTag);
  handleConnectionError();
  onConnectFailed();
  co_return false;
}

// Everything the macOS start does before it would hand the configuration over.
kit::Task<void> MacOSVpnService::prepareTunnelRequest() {
  auto alive = alive_;
  // Created on the first request and kept for later ones.
  if (!facade_) facade_.emplace(plugin());
  auto initializing = facade_->initialize("Pellowind");
  const auto initialized = co_await initializing;
  if (!*alive) co_return;
  // Thrown errors are caught in startInternal, where their text becomes the logged reason.
  if (!initialized.ok()) throw std::runtime_error("initialize failed: " + initialized.error->message);
  auto listening = deps_.addGrpcStreamListener ? deps_.addGrpcStreamListener(plugin())
                                               : GrpcStreamChannelDesktop::addGrpcStreamListener(plugin());
  co_await listening;
  if (!*alive) co_return;

  // Each request makes a new pair. Both halves go into the network together so that they match,
  // while the stored login data gets only the public one.
  const auto pair = connection::generateWireGuardKeyPair();
  if (!pair) throw std::runtime_error("key pair generation failed");
  auto network = deps_.machine.network ? deps_.machine.network
                                       : kit::Locator::instance().find<connection::VirtualNetwork>();
  if (network) {
    network->clientPubKey = pair->publicKey;
    network->clientPrivateKey = pair->privateKey;
  }
  if (deps_.storeGrpcPubKey)
    deps_.storeGrpcPubKey(pair->publicKey);
  else
    app::UserLoginStorage::setGrpcPubKey(QString::fromStdString(pair->publicKey));
}

void MacOSVpnService::handleConnectionError() {
  const auto error = native().lastStartError();
  const bool diskImage = native().isDiskImageBuild();
  // Stricter than the monitor's probe: "inactive" in the debug text is not asked to count here.
  // Every other failure, and every build that is not a disk image, gets the toast.
  if (diskImage && isExtensionDisabledError(error, {.diskImageBuild = true})) {
    showExtensionGuideDialog();
    return;
  }
  appui::showFeedbackErrorToast(QStringLiteral("yarvConnectionError"));
}

void MacOSVpnService::showExtensionGuideDialog() {
  // Keeps a second guide from opening over the first; runGuide clears the mark when the dialog
  // closes.
  if (guideShowing_) return;
  // The dialog needs a navigator. Without one a toast stands in and the mark stays unset, so a
  // later call can still show the guide.
  if (appui::navigatorOf(nullptr) == nullptr) {
    appui::showFeedbackErrorToast(QStringLiteral("vpnExtensionUnavailable"));
    return;
  }
  guideShowing_ = true;
  const int major = macOSMajorVersion(native().systemVersionText());
  auto showing = runGuide(this, alive_, extensionGuideKey(major));
  (void)showing;
}

// The key is taken by value because the caller passes a temporary, which would be gone while the
// dialog is still open.
kit::Task<void> MacOSVpnService::runGuide(MacOSVpnService* self, std::shared_ptr<bool> alive, std::string guideKey) {
  auto showing = MacOSExtensionGuideDialog::show(guideKey);
  co_await showing;
  if (*alive) self->guideShowing_ = false;
}

kit::Task<void> MacOSVpnService::stop(connection::VpnStopOptions options) {
  auto alive = alive_;
  // Set before the plugin is asked, so a disconnected stage that arrives during the wait is
  // already seen as the user's own.
  if (options.userIntent) updateIntent(UserIntent::userDisconnect);
  cancelConnectAttempt();
  try {
    auto stopping = plugin().stopVpn();
    co_await stopping;
  } catch (const std::exception& e) {
    if (*alive) log().warning(std::string("stop failed: ") + e.what(), kTag);
  }
  // Runs after a failed stop as well, so the service does not stay in a half-ended state.
  if (*alive) onDisconnectComplete();
}

kit::Task<connection::NodeSwitchResult> MacOSVpnService::switchNode(bool, std::string, std::string,
                                                                    std::optional<std::string>) {
  // Refuses every switch with the same result, whatever the arguments.
  co_return connection::NodeSwitchResult{false, "invalid_state"};
}

kit::Task<void> MacOSVpnService::pushProbeInfo(uiengine::ValueList, std::string) { co_return; }

}  // namespace yarv
