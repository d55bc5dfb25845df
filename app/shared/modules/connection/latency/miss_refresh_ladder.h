// Re-fetches the node list when nodes keep missing, with growing waits between
// refreshes (5, 10, 15, 30, 60 s, the last repeating).
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"

namespace connection {

class MissRefreshLadder {
 public:
  using RefreshNodes = std::function<kit::Task<bool>()>;
  using LogSink = std::function<void(const QString& message)>;

  static constexpr std::array<int, 5> kWaitsSeconds = {5, 10, 15, 30, 60};
  static constexpr qint64 kResetAfterMs = 300'000;

  MissRefreshLadder(kit::Clock& clock, LogSink log) : clock_(clock), log_(std::move(log)) {}
  ~MissRefreshLadder() { alive_.reset(); }

  void setRefreshNodes(RefreshNodes refresh) { refresh_ = std::move(refresh); }
  // Tries one refresh when the ladder allows it.
  void refreshAfterMiss();
  // A node newly went missing: the next refresh may come 5 s after the last.
  void restart();
  // Back to the start; an answer still in flight is ignored.
  void reset();

  int step() const { return step_; }
  bool inFlight() const { return inFlight_; }
  std::optional<qint64> nextRefreshAtMs() const { return nextAtMs_; }

 private:
  static kit::Task<void> run(MissRefreshLadder* self, std::shared_ptr<bool> alive, std::uint64_t generation);

  kit::Clock& clock_;
  LogSink log_;
  RefreshNodes refresh_;
  int step_ = 0;
  bool inFlight_ = false;
  std::optional<qint64> lastAtMs_;
  std::optional<qint64> nextAtMs_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace connection
