/*
 * Gathers the service manager's answers as log lines during one blocking trip, then writes those
 * lines on the loop. Both public entries go through run() and differ only in whether the older
 * clients' units are handled after the tunnel unit. A failed call comes back as text, becomes a
 * warning line, and leaves the remaining units to be handled as usual.
 */
#include "app/yarv/startup/service_cleanup.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/common/logging/log_utils.h"
#include "platform/systemd/service_manager.h"

namespace yarv {

namespace {

constexpr char kTag[] = "startup.services";

using Lines = std::vector<std::pair<app::LogLevel, QString>>;

// A unit's state as one query: whether it exists, and whether it runs (none when
// its state could not be read, with the reason).
struct UnitState {
  bool exists = false;
  // Also none for a unit that does not exist, with an empty failure, so callers test `exists`
  // first.
  std::optional<bool> running;
  QString failure;
};

// Called straight after the call that failed, before another call to the manager can change the
// answer.
QString failureOf(const platform::ServiceManager& services) {
  const std::string text = services.lastFailure();
  return text.empty() ? QStringLiteral("unknown error") : QString::fromStdString(text);
}

UnitState query(platform::ServiceManager& services, const std::string& unit) {
  UnitState state;
  state.exists = services.unitExists(unit);
  if (!state.exists) return state;
  const std::optional<bool> stopped = services.isStopped(unit);
  if (stopped) {
    state.running = !*stopped;
  } else {
    state.failure = failureOf(services);
  }
  return state;
}

// Empty when the stop was accepted; else why not.
std::optional<QString> stop(platform::ServiceManager& services, const std::string& unit) {
  if (services.requestStop(unit)) return std::nullopt;
  return failureOf(services);
}

std::optional<QString> remove(platform::ServiceManager& services, const std::string& unit) {
  // Zero means removed. The reload follows only a successful removal, and its outcome is not
  // reported.
  if (services.removeUnit(unit) != 0) return failureOf(services);
  services.reload();
  return std::nullopt;
}

QString serviceName(const std::string& unit) {
  QString name = QString::fromStdString(unit);
  // The suffix has 8 characters: "yarv_client.service" is logged as "yarv_client".
  if (name.endsWith(QStringLiteral(".service"))) name.chop(8);
  return name;
}

void cleanTunnel(platform::ServiceManager& services, Lines& lines) {
  const UnitState state = query(services, kTunnelServiceUnit);
  if (!state.exists) return;
  // This tests whether the state is known; the dereference further down tests whether the unit
  // runs.
  if (!state.running) {
    lines.emplace_back(app::LogLevel::warning, QStringLiteral("Tunnel service cleanup skipped: ") + state.failure);
    return;
  }
  // A unit that exists but is already stopped leaves no line in the log.
  if (!*state.running) return;
  lines.emplace_back(app::LogLevel::info,
                     QStringLiteral("Tunnel service orbelan_tunnel left running, stopping it..."));
  // A value here is the reason for a failure, so the true branch is the one that warns.
  if (auto failed = stop(services, kTunnelServiceUnit)) {
    lines.emplace_back(app::LogLevel::warning, QStringLiteral("Failed to stop tunnel service: ") + *failed);
  } else {
    lines.emplace_back(app::LogLevel::info, QStringLiteral("Tunnel service stopped"));
  }
}

void cleanOlderServices(platform::ServiceManager& services, Lines& lines) {
  for (const char* unit : kOlderClientUnits) {
    const QString name = serviceName(unit);
    const UnitState state = query(services, unit);
    if (!state.exists) {
      lines.emplace_back(app::LogLevel::info, QStringLiteral("Service %1 does not exist").arg(name));
      continue;
    }
    if (!state.running) {
      // Its state is unknown: no stop, but the unit still goes.
      lines.emplace_back(app::LogLevel::warning,
                         QStringLiteral("Failed to query service %1: %2").arg(name, state.failure));
    } else if (*state.running) {
      lines.emplace_back(app::LogLevel::info,
                         QStringLiteral("Service %1 is currently running. Attempting to stop it...").arg(name));
      if (auto failed = stop(services, unit)) {
        lines.emplace_back(app::LogLevel::warning, QStringLiteral("Failed to stop service %1: %2").arg(name, *failed));
      } else {
        lines.emplace_back(app::LogLevel::info, QStringLiteral("Stop service %1 stopped successfully").arg(name));
      }
    }
    // Reached whether the unit was stopped, refused to stop, was not running or could not be
    // queried; only a missing unit skips it.
    if (auto failed = remove(services, unit)) {
      lines.emplace_back(app::LogLevel::warning, QStringLiteral("Failed to delete service %1: %2").arg(name, *failed));
    } else {
      lines.emplace_back(app::LogLevel::info, QStringLiteral("Service %1 delete successfully").arg(name));
    }
  }
}

// Every call of the service manager in one trip off the loop; the lines are
// written on the loop afterwards, in order.
kit::Task<void> run(ServiceCleanup cleanup, bool olderServices) {
  if (!cleanup.services) co_return;
  // Lives in this coroutine's frame and is filled through a reference from the work. A custom
  // `blocking` must therefore complete only after the work has returned, as the loop below reads
  // the list without a lock.
  Lines lines;
  auto services = cleanup.services;
  auto work = [&lines, services, olderServices] {
    cleanTunnel(*services, lines);
    if (olderServices) cleanOlderServices(*services, lines);
  };
  auto running = cleanup.blocking ? cleanup.blocking(std::move(work)) : runOffLoop(std::move(work));
  co_await running;
  for (const auto& [level, line] : lines) {
    if (cleanup.log) {
      cleanup.log(level, line);
    } else {
      // The tag goes only to the application log; a custom `log` receives just the level and the
      // line.
      app::logUtil().log(line, level, QString::fromLatin1(kTag));
    }
  }
}

}  // namespace

kit::Task<void> stopLeftoverTunnelService(ServiceCleanup cleanup) {
  auto running = run(std::move(cleanup), false);
  co_await running;
}

kit::Task<void> serviceQuery(ServiceCleanup cleanup) {
  auto running = run(std::move(cleanup), true);
  co_await running;
}

}  // namespace yarv
