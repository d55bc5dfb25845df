/*
 * Hosts the application in one top-level window and ties its lifetime to the channels it talks
 * through. Creation links two messengers, registers plug-ins and channels on the runner's side,
 * builds an empty view and starts the application coroutine, which shows the window once a root
 * object arrives. Links from later starts are stored until the application listens and are sent
 * straight to it afterwards. Teardown runs in a fixed order from the destructor, and the flags set
 * on the way tell late callbacks what still exists.
 */
#include "runner/host/host_window.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "runner/channels/english_input_channel.h"
#include "runner/channels/native_plugins.h"
#include "runner/deep_link/deep_link.h"
#include "runner/host/post_task.h"
#include "runner/host/window_frame_plugin.h"
#include "runner/native/dns_split/dns_split_channel.h"
#include "runner/native/network_usage/network_usage_exports.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation_channel.h"
#include "ui_engine/channels/method_channel.h"

namespace runner {

namespace {

// The plug-in is built on its registrar's messenger and then handed to that registrar. The
// returned pointer is borrowed: it must not be deleted, nor used once the registry is gone.
template <typename P, typename... Args>
P* addPlugin(uiengine::PluginRegistry& registry, const std::string& name, Args&&... args) {
  uiengine::PluginRegistrar& registrar = registry.registrarFor(name);
  auto plugin = std::make_unique<P>(registrar.messenger(), std::forward<Args>(args)...);
  P* raw = plugin.get();
  registrar.addPlugin(std::move(plugin));
  return raw;
}

}  // namespace

HostWindow::HostWindow(HostWindowParts parts) : QWidget(nullptr), parts_(std::move(parts)) {
  // Closing the window without the application's say ends it, and so the program.
  setAttribute(Qt::WA_DeleteOnClose);
}

HostWindow::~HostWindow() { OnDestroy(); }

bool HostWindow::create() {
  setWindowTitle(QStringLiteral("Orbelan"));
  move(10, 10);
  resize(384, 728);
  return OnCreate();
}

bool HostWindow::OnCreate() {
  // Checked before anything is built, so a window without a start function fails with no
  // messengers or view.
  if (!parts_.start) return false;
  runner_ = std::make_unique<uiengine::BinaryMessenger>();
  engine_ = std::make_unique<uiengine::BinaryMessenger>();
  uiengine::BinaryMessenger::link(*runner_, *engine_);
  registry_ = std::make_unique<uiengine::PluginRegistry>(*runner_);

  // Plug-ins and channels come before startApplication(), so the application's first calls already
  // find their handlers. The summary follows both, because it reads the names from the registry.
  RegisterPlugins();
  registerChannels();
  printSummary();

  view_ = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  setFocusProxy(view_);
  view_->setFocus();

  // The returned task is dropped: create() answers true even when the start is still running or
  // has failed, and a failure is reported through onStartFailed alone.
  startApplication();
  return true;
}

void HostWindow::RegisterPlugins() {
  uiengine::PluginRegistrar& frame = registry_->registrarFor(kWindowFramePlugin);
  // Built by hand and not with addPlugin, because this constructor takes the window where the
  // others take a messenger.
  auto plugin = std::make_unique<WindowFramePlugin>(this);
  frame_ = plugin.get();
  frame.addPlugin(std::move(plugin));
  if (parts_.registerPlugins) parts_.registerPlugins(*registry_);
}

void HostWindow::registerChannels() {
  NativeServices& native = parts_.native;
  deepLink_ = addPlugin<DeepLinkChannel>(*registry_, kDeepLinkChannel, static_cast<DeepLinkHost&>(*this));
  addPlugin<DnsSplitPlugin>(*registry_, dns::kDnsSplitChannel,
                            native.dnsSplit ? native.dnsSplit() : dns::makeDnsSplitCommands());
  addPlugin<PowerEventsPlugin>(*registry_, power::kPowerEventsChannel,
                               native.sleepWatch ? native.sleepWatch
                                                 : power::SleepWatchFactory([] { return platform::makeLogindSleepWatch(); }));
  addPlugin<NetworkUsagePlugin>(*registry_, "NetworkUsagePlugin",
                                native.networkUsage ? *native.networkUsage : usage::processNetworkUsage());
  addPlugin<TrafficObfuscationPlugin>(*registry_, obfuscation::kTrafficObfuscationChannel,
                                      native.obfuscation ? native.obfuscation() : obfuscation::makeTrafficObfuscation());
  // view_ is still null at this point, so the callback reads it at call time. It answers false
  // until the view is built, after OnDestroy has cleared it, and when the window itself is gone.
  QPointer<HostWindow> self(this);
  addPlugin<EnglishInputChannel>(
      *registry_, kEnglishInputChannel, std::function<bool()>([self] { return self && self->view_ != nullptr; }),
      native.latinInput ? native.latinInput()
                        : platform::makeDBusLatinInputSwitch(platform::desktopInputMethodBuses()));
  addPlugin<NativeDialogChannel>(*registry_, kNativeDialogChannel,
                                 native.confirmBox ? native.confirmBox : ConfirmBox(showConfirmBox));
}

// Only the plug-in names come from the registry. The channel lines are fixed text and must be
// edited by hand together with registerChannels().
void HostWindow::printSummary() const {
  std::string plugins;
  for (const std::string& name : registry_->pluginNames()) plugins += (plugins.empty() ? "" : ", ") + name;
  std::fprintf(stdout,
               "Registered plug-ins: %s\n"
               "Channels:\n"
               "  yarv/deep_link: startListening (onUri to the application)\n"
               "  DNS_split_commands: runDNSSetCommand, removeDnsRule, repairDnsComponents\n"
               "  power_events (events): sleep, resume\n"
               "  network_usage: getNetworkUsage, resetNetworkHistory\n"
               "  traffic_obfuscation: startObfuscation, stopObfuscation\n"
               "  switchToEnglishInputChannel: switchToEnglishInput\n"
               "  yarv/native_dialog: showConfirm\n",
               plugins.c_str());
  std::fflush(stdout);
}

QCoro::Task<> HostWindow::startApplication() {
  QPointer<HostWindow> self(this);
  ApplicationHost host;
  host.window = this;
  host.view = view_;
  host.engine = engine_.get();
  host.runner = runner_.get();
  host.windowFacility = frame_ != nullptr ? frame_->facility() : nullptr;
  host.arguments = parts_.arguments;
  std::unique_ptr<QObject> root = co_await parts_.start(std::move(host));
  // The window can be destroyed while the start is suspended. The QPointer is not yet cleared
  // while ~HostWindow runs, so destroyed_ covers a resume during the teardown. In both cases the
  // new root is freed here and no member is touched.
  if (!self || self->destroyed_) co_return;
  if (!root) {
    std::fprintf(stderr, "The application did not start\n");
    if (parts_.onStartFailed) parts_.onStartFailed();
    co_return;
  }
  // The root is stored and ready_ set before show(), so code that runs from the showing or from
  // onShown sees a finished window.
  application_ = std::move(root);
  ready_ = true;
  show();
  view_->setFocus();
  if (parts_.onShown) parts_.onShown(this);
}

std::optional<std::string> HostWindow::startListening() {
  listening_ = true;
  // A pending link came from a later start than the launch link, so it is answered first.
  // takeLaunchLink() empties its slot, so asking again does not deliver the same launch link
  // twice.
  std::string taken = pendingLink_.empty() ? takeLaunchLink() : std::move(pendingLink_);
  pendingLink_.clear();
  if (taken.empty()) return std::nullopt;
  return taken;
}

void HostWindow::onDeepLink(const std::string& link) {
  if (!IsDeepLink(link)) return;
  // After OnDestroy has cleared deepLink_, a link is merely stored, even though listening_ stays
  // true.
  if (listening_ && deepLink_ != nullptr) {
    deepLink_->sendUri(link);
    return;
  }
  pendingLink_ = link;
}

void HostWindow::handOver(const std::optional<std::string>& link) {
  // Done before the ready_ check, so a link that arrives during the start is kept although no
  // window comes forward.
  if (link) onDeepLink(*link);
  // Before the view is built the window is not shown yet; it comes up by itself.
  if (!ready_) return;
  show();
  // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

bool HostWindow::event(QEvent* event) {
  if (event->type() == RunTaskEvent::type()) {
    // The type number is registered for RunTaskEvent, which is what makes the static_cast valid.
    static_cast<RunTaskEvent*>(event)->run();
    return true;
  }
  return QWidget::event(event);
}

void HostWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The deep-link channel first, then the application and its view, then the
  // plug-ins and the two sides of the channels.
  if (runner_) uiengine::MethodChannel(*runner_, kDeepLinkChannel).setMethodCallHandler({});
  // Cleared before the application goes, since the pointer is borrowed from the registry that is
  // reset below.
  deepLink_ = nullptr;
  application_.reset();
  // As a child, the view would otherwise live until ~QWidget, which runs after the messengers are
  // gone. Deleting null is harmless when create() never got this far.
  delete view_;
  view_ = nullptr;
  frame_ = nullptr;
  registry_.reset();
  engine_.reset();
  runner_.reset();
}

}  // namespace runner
