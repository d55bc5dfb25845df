// The orchestrator and request handling as the service host builds them, over
// the real engines (no tunnel is brought up here).
#include "tunnel_service/orchestrator/runtime_binding.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tunnelsvc {
namespace {

// Builds the orchestrator from the bound factories in the order they depend on each other: the
// state publisher feeds the orchestrator, and the request handler works on the started
// orchestrator. Requests are then answered directly, while the effects of a stop are collected by
// callbacks and checked after shutdown.
Message request(std::string type, std::vector<std::pair<std::string, std::string>> fields = {}) {
  Message m;
  m.type = std::move(type);
  for (auto& [k, v] : fields) m.addField(k, v);
  return m;
}

TEST(OrchestratorRuntimeBinding, HostPartsServeRequestsAndPublishStateChanges) {
  ServiceRuntimeParts parts;
  bindOrchestratorRuntime(parts);
  ASSERT_TRUE(parts.makeStatePublisher && parts.makeOrchestrator && parts.makeRequestHandler);

  std::mutex mutex;
  std::vector<Message> events;
  std::vector<std::string> logs;
  LogSink log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    logs.push_back(line);
  };
  StateChangedCallback onState = parts.makeStatePublisher(
      [&](const Message& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
      },
      log);
  std::unique_ptr<RuntimeOrchestrator> orchestrator = parts.makeOrchestrator(log, onState);
  int shutdowns = 0;
  orchestrator->setShutdownCallback([&] { ++shutdowns; });
  ASSERT_TRUE(orchestrator->start());
  IpcRequestHandler handler = parts.makeRequestHandler(*orchestrator, log);

  const Message state = handler(request("getState"));
  EXPECT_EQ(state.stringField("ok"), "1");
  EXPECT_EQ(state.stringField("state"), "idle");

  const Message key = handler(request("getPublicKey"));
  // Either answer passes, since a key may not be available where the test runs; rfind with
  // position 0 tests for a prefix.
  if (key.stringField("ok") == "1") {
    EXPECT_EQ(key.stringField("publicKey").rfind("ssh-ed25519 ", 0), 0u);
  } else {
    EXPECT_EQ(key.stringField("error"), "keyUnavailable");
  }

  // The client going away stops the (idle) tunnel and asks the host to end.
  orchestrator->requestStop("clientGone");
  // Shutdown runs the queued stop before it returns, so the count and the events are final below.
  orchestrator->shutdown();
  EXPECT_EQ(shutdowns, 1);
  // Taken only after shutdown, because the event and log callbacks need the same mutex.
  std::lock_guard lock(mutex);
  // A stop publishes both states even when no tunnel was up; the generation stays 0 as nothing was
  // applied.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].stringField("state"), "stopping");
  EXPECT_EQ(events[1].stringField("state"), "stopped");
  EXPECT_EQ(events[1].stringField("generation"), "0");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "state -> stopped gen=0"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "orchestrator: idle after user stop, shutting down service"),
            logs.end());
}

}  // namespace
}  // namespace tunnelsvc
