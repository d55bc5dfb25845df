#include "app/yarv/startup/service_cleanup.h"

#include <cstring>
#include <optional>
#include <string>

#include "app/shared/common/logging/log_utils.h"
#include "platform/systemd/service_manager.h"

namespace yarv {

namespace {

constexpr char kTag[] = "startup.services";

// A unit's state as one query: whether it exists, and whether it runs (none when
// its state could not be read, with the reason).
struct UnitState {
  bool exists = false;
  std::optional<bool> running;
  QString failure;
};

void write(const ServiceCleanup& cleanup, app::LogLevel level, const QString& line) {
  if (cleanup.log) {
    cleanup.log(level, line);
  } else {
    app::logUtil().log(line, level, QString::fromLatin1(kTag));
  }
}

kit::Task<void> blocking(const ServiceCleanup& cleanup, std::function<void()> work) {
  auto running = cleanup.blocking ? cleanup.blocking(std::move(work)) : runOffLoop(std::move(work));
  co_await running;
}

QString failureOf(const platform::ServiceManager& services) {
  const std::string text = services.lastFailure();
  return text.empty() ? QStringLiteral("unknown error") : QString::fromStdString(text);
}

kit::Task<UnitState> query(const ServiceCleanup& cleanup, std::string unit) {
  UnitState state;
  auto services = cleanup.services;
  auto asking = blocking(cleanup, [&state, services, unit] {
    state.exists = services->unitExists(unit);
    if (!state.exists) return;
    const std::optional<bool> stopped = services->isStopped(unit);
    if (stopped) {
      state.running = !*stopped;
    } else {
      state.failure = failureOf(*services);
    }
  });
  co_await asking;
  co_return state;
}

// Empty when it was done; else why not.
kit::Task<std::optional<QString>> stop(const ServiceCleanup& cleanup, std::string unit) {
  std::optional<QString> failed;
  auto services = cleanup.services;
  auto stopping = blocking(cleanup, [&failed, services, unit] {
    if (!services->requestStop(unit)) failed = failureOf(*services);
  });
  co_await stopping;
  co_return failed;
}

kit::Task<std::optional<QString>> remove(const ServiceCleanup& cleanup, std::string unit) {
  std::optional<QString> failed;
  auto services = cleanup.services;
  auto removing = blocking(cleanup, [&failed, services, unit] {
    if (services->removeUnit(unit) != 0) {
      failed = failureOf(*services);
      return;
    }
    services->reload();
  });
  co_await removing;
  co_return failed;
}

QString serviceName(const std::string& unit) {
  QString name = QString::fromStdString(unit);
  if (name.endsWith(QStringLiteral(".service"))) name.chop(8);
  return name;
}

}  // namespace

kit::Task<void> stopLeftoverTunnelService(ServiceCleanup cleanup) {
  if (!cleanup.services) co_return;
  auto asking = query(cleanup, kTunnelServiceUnit);
  const UnitState state = co_await asking;
  if (!state.exists) co_return;
  if (!state.running) {
    write(cleanup, app::LogLevel::warning, QStringLiteral("Tunnel service cleanup skipped: ") + state.failure);
    co_return;
  }
  if (!*state.running) co_return;
  write(cleanup, app::LogLevel::info, QStringLiteral("Tunnel service orbelan_tunnel left running, stopping it..."));
  auto stopping = stop(cleanup, kTunnelServiceUnit);
  if (auto failed = co_await stopping) {
    write(cleanup, app::LogLevel::warning, QStringLiteral("Failed to stop tunnel service: ") + *failed);
  } else {
    write(cleanup, app::LogLevel::info, QStringLiteral("Tunnel service stopped"));
  }
}

kit::Task<void> serviceQuery(ServiceCleanup cleanup) {
  auto tunnel = stopLeftoverTunnelService(cleanup);
  co_await tunnel;
  if (!cleanup.services) co_return;
  for (const char* unit : kOlderClientUnits) {
    const QString name = serviceName(unit);
    auto asking = query(cleanup, unit);
    const UnitState state = co_await asking;
    if (!state.exists) {
      write(cleanup, app::LogLevel::info, QStringLiteral("Service %1 does not exist").arg(name));
      continue;
    }
    if (!state.running) {
      // Its state is unknown: no stop, but the unit still goes.
      write(cleanup, app::LogLevel::warning, QStringLiteral("Failed to query service %1: %2").arg(name, state.failure));
    } else if (*state.running) {
      write(cleanup, app::LogLevel::info,
            QStringLiteral("Service %1 is currently running. Attempting to stop it...").arg(name));
      auto stopping = stop(cleanup, unit);
      if (auto failed = co_await stopping) {
        write(cleanup, app::LogLevel::warning, QStringLiteral("Failed to stop service %1: %2").arg(name, *failed));
      } else {
        write(cleanup, app::LogLevel::info, QStringLiteral("Stop service %1 stopped successfully").arg(name));
      }
    }
    auto removing = remove(cleanup, unit);
    if (auto failed = co_await removing) {
      write(cleanup, app::LogLevel::warning, QStringLiteral("Failed to delete service %1: %2").arg(name, *failed));
    } else {
      write(cleanup, app::LogLevel::info, QStringLiteral("Service %1 delete successfully").arg(name));
    }
  }
}

}  // namespace yarv
