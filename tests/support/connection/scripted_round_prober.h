// A round prober whose rounds the test settles by hand: each call is recorded
// with its targets and waits on a completer; partial reports go through the
// call's callback. With `autoAnswer` set, a call is answered at once.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/modules/connection/latency/round_prober.h"

namespace testsupport {

class ScriptedRoundProber final : public connection::RoundProber {
 public:
  struct Call {
    std::vector<connection::NodeLatencyTarget> targets;
    std::optional<connection::NodeLatencyBypass> bypass;
    PartialFn onPartial;
    kit::Completer<connection::NodeLatencyRound> done;
  };

  // Like a real prober's rounds, calls left unanswered end when the prober goes, so
  // the rounds waiting on them end too instead of staying suspended for good.
  ~ScriptedRoundProber() override {
    for (const auto& call : calls) {
      call->done.fail(std::make_exception_ptr(std::runtime_error("prober gone")));
    }
  }

  kit::Task<connection::NodeLatencyRound> probeRound(std::vector<connection::NodeLatencyTarget> targets,
                                                     std::optional<connection::NodeLatencyBypass> bypass) override {
    return record(std::move(targets), std::move(bypass), {});
  }
  kit::Task<connection::NodeLatencyRound> probePooled(std::vector<connection::NodeLatencyTarget> targets,
                                                      std::optional<connection::NodeLatencyBypass> bypass,
                                                      PartialFn onPartial) override {
    return record(std::move(targets), std::move(bypass), std::move(onPartial));
  }
  void cancel() override { ++cancels; }

  std::shared_ptr<Call> last() const { return calls.empty() ? nullptr : calls.back(); }
  void finish(std::size_t index, connection::NodeLatencyRound round) { calls.at(index)->done.complete(std::move(round)); }
  void fail(std::size_t index) {
    calls.at(index)->done.fail(std::make_exception_ptr(std::runtime_error("probe failed")));
  }
  void timeOut(std::size_t index) { calls.at(index)->done.fail(std::make_exception_ptr(connection::RoundTimedOut())); }
  void partial(std::size_t index, const connection::NodeLatencyRound& round) { calls.at(index)->onPartial(round); }

  // Answers every new call at once with its result, unless it gives none.
  std::function<std::optional<connection::NodeLatencyRound>(const Call&)> autoAnswer;

  std::vector<std::shared_ptr<Call>> calls;
  int cancels = 0;

 private:
  kit::Task<connection::NodeLatencyRound> record(std::vector<connection::NodeLatencyTarget> targets,
                                                 std::optional<connection::NodeLatencyBypass> bypass,
                                                 PartialFn onPartial) {
    auto call = std::make_shared<Call>();
    call->targets = std::move(targets);
    call->bypass = std::move(bypass);
    call->onPartial = std::move(onPartial);
    calls.push_back(call);
    if (autoAnswer) {
      if (auto round = autoAnswer(*call)) {
        call->done.complete(std::move(*round));
      }
    }
    return wait(call);
  }
  static kit::Task<connection::NodeLatencyRound> wait(std::shared_ptr<Call> call) {
    auto future = call->done.future();
    connection::NodeLatencyRound round = co_await future;
    co_return round;
  }
};

}  // namespace testsupport
