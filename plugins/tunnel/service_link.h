// The plug-in's one connection to the tunnel service: made when a call needs
// the service, kept while the service runs (the service ends with its client),
// made again by the next call that needs it after the service ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "app/kit/clock.h"
#include "app/kit/single_flight.h"
#include "plugins/tunnel/service_connection.h"
#include "plugins/tunnel/service_starter.h"
#include "ui_engine/codec/platform_error.h"

namespace tunnelplugin {

struct ServiceLinkOptions {
  std::string socketPath;                   // the service's socket
  std::shared_ptr<ServiceStarter> starter;  // may be empty
  std::function<bool()> callerIsRoot;       // empty: the effective uid is 0
  kit::Clock* clock = nullptr;              // empty: the process clock
};

class ServiceLink {
 public:
  using Connected = std::variant<std::shared_ptr<ServiceConnection>, uiengine::PlatformError>;

  static constexpr std::chrono::milliseconds kStartWait{10000};
  static constexpr std::chrono::milliseconds kRetireWait{15000};
  // A freshly started service listens within milliseconds: it is looked for
  // every kQuickStep during kQuickSpan, every kPollStep after that.
  static constexpr std::chrono::milliseconds kQuickStep{2};
  static constexpr std::chrono::milliseconds kQuickSpan{1000};
  static constexpr std::chrono::milliseconds kPollStep{100};

  explicit ServiceLink(ServiceLinkOptions options);
  ~ServiceLink();

  // The open connection, or null: never connects.
  std::shared_ptr<ServiceConnection> current() const;

  // The open connection, connecting first (and starting the service where
  // this caller may) when there is none. One connect at a time.
  QCoro::Task<Connected> connect();

  // The service ends after the request just sent: the next connect waits
  // for the end and then makes a new connection.
  void retire();
  void keep();

  // Told of each event of the service and once per lost connection.
  void setEventHandler(std::function<void(const tunnelsvc::Message&)> handler) { onEvent_ = std::move(handler); }
  void setLostHandler(std::function<void()> handler) { onLost_ = std::move(handler); }

  // Remembered and sent first on every new connection; sent at once when connected.
  void setLogging(std::optional<bool> enabled, std::optional<std::string> path);

  // Drops the connection; nothing is told.
  void shutdown();

 private:
  QCoro::Task<Connected> establish();
  Connected adopt(platform::UniqueFd fd);
  void sendLogSettings(ServiceConnection& connection) const;
  kit::Clock& clock() const;

  ServiceLinkOptions options_;
  std::shared_ptr<ServiceConnection> connection_;
  bool retiring_ = false;
  pid_t endedPid_ = 0;  // the process of the connection that ended last
  std::optional<bool> loggingEnabled_;
  std::optional<std::string> logPath_;
  kit::SingleFlight<Connected> connecting_;
  std::function<void(const tunnelsvc::Message&)> onEvent_;
  std::function<void()> onLost_;
};

}  // namespace tunnelplugin
