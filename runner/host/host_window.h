// The runner's main window: 384 x 728 at (10, 10), titled "Orbelan". Creating it
// registers the plug-ins (the window frame first, then the given ones, the tunnel
// plug-in last) and the runner's channels, prints them, adopts the application's
// root view as the child that fills the window, and starts the application; the
// window shows once that view is built. It also keeps the deep-link state: the launch
// link, the link forwarded before the application listens, and whether it listens.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/channels/deep_link_channel.h"
#include "platform/input_method/latin_input_switch.h"
#include "runner/channels/native_dialog_channel.h"
#include "runner/host/application_host.h"
#include "runner/native/dns_split/dns_split_commands.h"
#include "runner/native/network_usage/network_usage_counters.h"
#include "runner/native/power_events/power_event_stream_handler.h"
#include "runner/native/traffic_obfuscation/traffic_obfuscation.h"
#include "ui_engine/channels/binary_messenger.h"
#include "ui_engine/channels/plugin_registry.h"

class QStackedWidget;

namespace runner {

class WindowFramePlugin;

// The native operations behind the runner's channels; unset: the system's.
struct NativeServices {
  std::function<std::shared_ptr<dns::DnsSplitCommands>()> dnsSplit;
  power::SleepWatchFactory sleepWatch;
  usage::NetworkUsageCounters* networkUsage = nullptr;
  std::function<std::shared_ptr<obfuscation::TrafficObfuscation>()> obfuscation;
  ConfirmBox confirmBox;
  std::function<std::unique_ptr<platform::LatinInputSwitch>()> latinInput;
};

struct HostWindowParts {
  ApplicationStart start;
  std::vector<std::string> arguments;
  // Plug-ins after the window frame, in order; the tunnel plug-in goes last.
  std::function<void(uiengine::PluginRegistry& registry)> registerPlugins;
  NativeServices native;
  // Once the window shows the application's view.
  std::function<void(QWidget* window)> onShown;
  // The application's start answered no root.
  std::function<void()> onStartFailed;
};

class HostWindow final : public QWidget, public DeepLinkHost {
 public:
  explicit HostWindow(HostWindowParts parts);
  ~HostWindow() override;

  // Places and titles the window, then OnCreate. False when the window cannot host
  // the application.
  bool create();

  void setLaunchLink(std::string link) { launchLink_ = std::move(link); }
  std::string takeLaunchLink() { return std::exchange(launchLink_, {}); }

  // A link from a second start: dropped without a link prefix; to the application
  // as "onUri" once it listens, else kept as the pending link (the newest wins).
  void onDeepLink(const std::string& link);
  // A hand-over frame: the link (if any) as above, then the window comes forward.
  void handOver(const std::optional<std::string>& link);

  std::optional<std::string> startListening() override;
  bool listening() const { return listening_; }
  const std::string& pendingLink() const { return pendingLink_; }

  uiengine::PluginRegistry* registry() const { return registry_.get(); }
  uiengine::BinaryMessenger* engineMessenger() const { return engine_.get(); }
  QStackedWidget* view() const { return view_; }
  // The application's view is built and the window shown.
  bool ready() const { return ready_; }

 protected:
  bool event(QEvent* event) override;

 private:
  bool OnCreate();
  void OnDestroy();
  void RegisterPlugins();
  void registerChannels();
  void printSummary() const;
  QCoro::Task<> startApplication();

  HostWindowParts parts_;
  std::string launchLink_;
  std::string pendingLink_;
  bool listening_ = false;
  bool ready_ = false;
  bool destroyed_ = false;

  std::unique_ptr<uiengine::BinaryMessenger> runner_;
  std::unique_ptr<uiengine::BinaryMessenger> engine_;
  std::unique_ptr<uiengine::PluginRegistry> registry_;
  WindowFramePlugin* frame_ = nullptr;
  DeepLinkChannel* deepLink_ = nullptr;
  QStackedWidget* view_ = nullptr;
  std::unique_ptr<QObject> application_;
};

}  // namespace runner
