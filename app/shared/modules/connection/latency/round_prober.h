// The seam between latency users and the node latency prober: a round over
// targets, pooled with partial reports or unpooled, and cancellation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/connection/probe/node_latency_prober.h"
#include "app/shared/modules/connection/probe/node_latency_types.h"

namespace connection {

// A round that gave up on a time limit (logged as kind=timeout).
class RoundTimedOut : public std::runtime_error {
 public:
  RoundTimedOut() : std::runtime_error("probe round timed out") {}
};

class RoundProber {
 public:
  using PartialFn = std::function<void(const NodeLatencyRound&)>;

  virtual ~RoundProber() = default;
  virtual kit::Task<NodeLatencyRound> probeRound(std::vector<NodeLatencyTarget> targets,
                                                 std::optional<NodeLatencyBypass> bypass) = 0;
  virtual kit::Task<NodeLatencyRound> probePooled(std::vector<NodeLatencyTarget> targets,
                                                  std::optional<NodeLatencyBypass> bypass, PartialFn onPartial) = 0;
  virtual void cancel() = 0;
};

// The real prober behind the seam.
class NodeLatencyRoundProber final : public RoundProber {
 public:
  explicit NodeLatencyRoundProber(std::unique_ptr<NodeLatencyProber> prober = std::make_unique<NodeLatencyProber>())
      : prober_(std::move(prober)) {}

  kit::Task<NodeLatencyRound> probeRound(std::vector<NodeLatencyTarget> targets,
                                         std::optional<NodeLatencyBypass> bypass) override {
    return prober_->probeRound(std::move(targets), std::move(bypass));
  }
  kit::Task<NodeLatencyRound> probePooled(std::vector<NodeLatencyTarget> targets,
                                          std::optional<NodeLatencyBypass> bypass, PartialFn onPartial) override {
    return prober_->probePooled(std::move(targets), std::move(bypass), std::move(onPartial));
  }
  void cancel() override { prober_->cancel(); }

  NodeLatencyProber& prober() { return *prober_; }

 private:
  std::unique_ptr<NodeLatencyProber> prober_;
};

}  // namespace connection
