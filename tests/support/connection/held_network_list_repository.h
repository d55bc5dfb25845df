// A manager for the network-list service: network lists answered at once from
// `networks`, node-list calls recorded (with their call context) and held until
// the test answers them.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/shared/modules/connection/network_list/network_list_repository.h"

namespace testsupport {

using connection::ManagerAnswer;
using connection::NetworkInfo;
using connection::ServiceNodeInfo;

class HeldNetworkListRepository final : public connection::NetworkListRepository {
 public:
  bool token = true;
  int64_t generation = 1;
  ManagerAnswer<std::vector<NetworkInfo>> networks;
  struct NodeCall {
    std::string networkId;
    int maxRetries;
    std::optional<kit::Duration> timeout;
    neterrors::CallContext context;
    kit::Completer<ManagerAnswer<std::vector<ServiceNodeInfo>>> answer;
  };
  std::deque<NodeCall> nodeCalls;

  bool hasAccessToken() const override { return token; }
  int64_t apiGeneration() const override { return generation; }
  std::vector<neterrors::CallContext> networkListContexts;
  kit::Task<ManagerAnswer<std::vector<NetworkInfo>>> getNetworkList(neterrors::CallContext context = {}) override {
    networkListContexts.push_back(context);
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    ManagerAnswer<std::vector<NetworkInfo>> answer = networks;
    co_return answer;
  }
  kit::Task<ManagerAnswer<std::vector<ServiceNodeInfo>>> getServiceNodeList(
      std::string networkId, int maxRetries, std::optional<kit::Duration> timeout,
      neterrors::CallContext context = {}) override {
    nodeCalls.push_back({networkId, maxRetries, timeout, context, {}});
    auto answer = nodeCalls.back().answer.future();
    auto result = co_await answer;
    co_return result;
  }
  // Answers every node-list call still held as unavailable, so none outlives the test.
  void endHeldCalls() {
    while (!nodeCalls.empty()) {
      auto answer = nodeCalls.front().answer;
      nodeCalls.pop_front();
      answer.complete(ManagerAnswer<std::vector<ServiceNodeInfo>>{std::nullopt, {"unavailable", "14"}});
    }
  }
};

}  // namespace testsupport
