// The connection controller over the rig with the real key-value store in a
// temporary folder, for the selection and connected-display tests.
#pragma once

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/connection/vpn_rig.h"
#include "tests/support/kit/virtual_loop.h"

namespace connection {

using testsupport::VpnRig;
using NodeAnswer = ManagerAnswer<std::vector<ServiceNodeInfo>>;
using NetworkAnswer = ManagerAnswer<std::vector<NetworkInfo>>;

class SelectionFixture : public ::testing::Test {
 public:
  // Members are built before this body runs, so the rig's objects already exist when storage
  // opens, and the folder is there to hold it.
  SelectionFixture() {
    QCoro::waitFor(app::AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
  }
  // Closes storage while the loop, the rig and the folder are still alive, since members are
  // destroyed only after this body.
  ~SelectionFixture() override { app::AppStorage::close(); }

  VpnConnectionController& c() { return *rig.controller; }

  static NetworkInfo network(const std::string& id, int64_t nodes, bool autoAllowed = true,
                             const std::string& group = "g") {
    NetworkInfo n = VpnRig::network(id, group);
    n.set_availablenodecount(nodes);
    n.set_enableautoselect(autoAllowed);
    return n;
  }
  // An empty name keeps the one the rig gives its nodes.
  static ServiceNodeInfo node(const std::string& id, const std::string& name = {}) {
    ServiceNodeInfo n = VpnRig::node(id);
    if (!name.empty()) n.set_name(name);
    return n;
  }
  // Sets only what the fake manager will answer; the model stays as it is until loadNetworks runs.
  void offer(std::vector<NetworkInfo> networks) { rig.manager.networks = NetworkAnswer{std::move(networks), {}}; }
  // Loads the offered list into the model, as a refresh would.
  void loadNetworks() { loop.run(rig.lists->getNetworkList()); }
  // Answers the oldest waiting call; nullopt stands for a failed fetch, which differs from an
  // empty list.
  void answerNodes(std::optional<std::vector<ServiceNodeInfo>> nodes) {
    ASSERT_FALSE(rig.manager.nodeCalls.empty()) << "no node-list call waits";
    // The call is copied and removed before it is completed, because completion can resume code
    // that queues another call.
    auto call = rig.manager.nodeCalls.front();
    rig.manager.nodeCalls.pop_front();
    call.answer.complete(nodes ? NodeAnswer{std::move(nodes), {}} : NodeAnswer{std::nullopt, {"unavailable", "14"}});
    loop.drain();
  }
  // Starts a task on the loop without waiting for it.
  template <typename T>
  static void start(kit::Task<T> task) {
    // The lambda captures nothing and takes the task as a parameter, which moves it into the
    // coroutine frame. A capture would die with the lambda at the end of this statement.
    // Exceptions are swallowed, so a test sees a failure only through its effects.
    [](kit::Task<T> t) -> kit::Task<void> {
      try {
        co_await t;
      } catch (...) {
      }
    }(std::move(task));
  }
  std::vector<std::string> shownNodeIds() {
    std::vector<std::string> ids;
    for (const auto& n : c().serviceNodeList.value()) ids.push_back(n.id());
    return ids;
  }

  QTemporaryDir dir;
  testsupport::VirtualLoop loop;
  VpnRig rig;
};

}  // namespace connection
