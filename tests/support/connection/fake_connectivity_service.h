// A scripted connectivity service: queries answered with `answer` (or held until
// release()), the change watch fed by report().
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/shared/modules/connection/network_status/connectivity_service.h"

namespace testsupport {

using Kinds = std::vector<connection::LinkKind>;
using connection::LinkKind;

class FakeConnectivityService : public connection::ConnectivityService {
 public:
  // Answers of the next queries: a list, or nothing for a failure; held until release().
  std::optional<Kinds> answer = Kinds{LinkKind::wifi};
  bool holdQueries = false;
  bool failWatch = false;
  std::vector<kit::Completer<std::optional<Kinds>>> held;
  int queries = 0;

  kit::Task<std::optional<Kinds>> checkConnectivity() override {
    ++queries;
    kit::Completer<std::optional<Kinds>> completer;
    if (holdQueries) {
      held.push_back(completer);
    } else {
      completer.complete(answer);
    }
    auto future = completer.future();
    co_return co_await future;
  }
  void release() {
    auto pending = std::move(held);
    held.clear();
    for (auto& c : pending) c.complete(answer);
  }
  std::optional<kit::Subscription> onConnectivityChanged(std::function<void(const Kinds&)> listener) override {
    if (failWatch) return std::nullopt;
    listener_ = std::move(listener);
    return kit::Subscription([this] { listener_ = nullptr; });
  }
  void report(const Kinds& kinds) {
    if (listener_) listener_(kinds);
  }

 private:
  std::function<void(const Kinds&)> listener_;
};

}  // namespace testsupport
