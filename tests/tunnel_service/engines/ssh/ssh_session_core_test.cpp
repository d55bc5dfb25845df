/*
 * Runs the SSH session core alone against loopback, where nothing listens on the chosen port, so
 * failure texts, socket protection, the packet queue and key lifetime can be checked without a
 * server. The core reports failures through a callback, FailureWait stores them under its mutex,
 * and the test body blocks in first() until one arrives or the time runs out.
 */
#include "tunnel_service/engines/ssh/ssh_session_core.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "tests/tunnel_service/engines/ssh/fake_tun_driver.h"

namespace tunnelsvc {
namespace {

struct FailureWait {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> failures;
  // The callback holds a pointer to this object, so the tests that start a core also stop it
  // before they return.
  SshCoreCallbacks callbacks() {
    SshCoreCallbacks cb;
    cb.onFailure = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      failures.push_back(text);
      cv.notify_all();
    };
    return cb;
  }
  // A time-out gives an empty string, so the caller's comparison fails instead of the test
  // hanging.
  std::string first(int ms = 5000) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !failures.empty(); });
    return failures.empty() ? "" : failures.front();
  }
};

SshCoreConfig loopbackConfig(std::vector<std::string> addresses) {
  SshCoreConfig config;
  config.host = "localhost";
  config.port = 9;  // nothing listens on the discard port
  config.user = "yarv-client";
  config.addresses = std::move(addresses);
  return config;
}

TEST(SshSessionCore, AddressesAreTriedInOrderAndTheLastErrorIsReported) {
  SshSessionCore core;
  FailureWait wait;
  ASSERT_TRUE(core.start(loopbackConfig({"::1", "127.0.0.1"}), wait.callbacks()));
  EXPECT_EQ(wait.first(), "SSH TCP connection failed: ipv4 connect refused err=111");
  core.stop();
  // Nothing was measured, so there is no timing text.
  EXPECT_EQ(core.timingSummary(), "");
}

TEST(SshSessionCore, ProtectSocketCanRejectEverySocket) {
  SshSessionCore core;
  FailureWait wait;
  auto callbacks = wait.callbacks();
  int asked = 0;
  callbacks.protectSocket = [&](int) {
    ++asked;
    return false;
  };
  ASSERT_TRUE(core.start(loopbackConfig({"127.0.0.1"}), std::move(callbacks)));
  EXPECT_EQ(wait.first(), "SSH TCP connection failed: ipv4 protectSocket rejected");
  core.stop();
  // One address means one socket offered, and a rejected socket is not offered again.
  EXPECT_EQ(asked, 1);
}

TEST(SshSessionCore, StopWithoutSessionEmptiesTheQueue) {
  SshSessionCore core;
  auto packet = testsupport::ipv4Packet(60);
  core.enqueuePacket(packet.data(), packet.size());
  core.enqueuePacket(packet.data(), packet.size());
  EXPECT_EQ(core.queuedPackets(), 2u);
  core.stop();
  EXPECT_EQ(core.queuedPackets(), 0u);
}

TEST(SshSessionCore, KeysAreKeptAcrossStopAndRenewedByShutdown) {
  SshSessionCore core;
  const std::string key = core.publicKey();
  ASSERT_EQ(key.size(), 80u);
  core.stop();
  EXPECT_EQ(core.publicKey(), key);
  core.shutdown();
  EXPECT_NE(core.publicKey(), key);
  EXPECT_EQ(core.rxBytes(), 0u);
  EXPECT_EQ(core.txBytes(), 0u);
}

}  // namespace
}  // namespace tunnelsvc
