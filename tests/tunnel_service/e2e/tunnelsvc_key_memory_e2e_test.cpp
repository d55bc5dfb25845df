// The tunnel's private key in the service's memory: while connected the service
// keeps the one copy it needs to rebuild the tunnel, never a text form of it
// (the hex it writes to wireguard-go, the base64 of the configuration), and
// after a stop none at all.
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "tests/support/memory_scan.h"
#include "tests/tunnel_service/e2e/tunnelsvc_e2e_fixture.h"

namespace testsupport::e2e {
namespace {

std::vector<std::uint8_t> hexOf(const std::vector<std::uint8_t>& raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : raw) {
    out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
    out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
  }
  return out;
}

std::vector<std::uint8_t> base64Of(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out(4 * ((raw.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), raw.data(), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST_F(TunnelsvcEndToEnd, TheKeyLeavesNoStrayCopiesInTheService) {
  wireGuard_ = std::make_unique<tunnelsvc::testing::WireGuardPeerFixture>();
  auto& net = *wireGuard_;
  ASSERT_TRUE(net.ok());
  ASSERT_FALSE(exists(kWireGuardSocket)) << "another run holds the tunnel name";
  start(net.client);
  if (HasFatalFailure()) return;

  const std::vector<std::uint8_t> raw(net.clientKeys.privateKey.begin(), net.clientKeys.privateKey.end());
  const std::vector<std::uint8_t> masked = maskedForScan(raw);
  const std::vector<std::uint8_t> hex = maskedForScan(hexOf(raw));
  const std::vector<std::uint8_t> base64 = maskedForScan(base64Of(raw));

  ASSERT_TRUE(applyWireGuard("4", "10.100.0.0/24")) << output();
  ASSERT_TRUE(session_->waitForEvents(2)) << output();
  ASSERT_EQ(session_->events(), (std::vector<std::string>{"connecting@4", "connected@4"})) << output();
  const pid_t service = program_->pid();
  EXPECT_EQ(countInWritableMemory(service, masked), 1) << "the kept configuration's key only";
  EXPECT_EQ(countInWritableMemory(service, hex), 0);
  EXPECT_EQ(countInWritableMemory(service, base64), 0);

  // A stop that keeps the program running: the tunnel and its key are gone.
  auto stopped = session_->request("stop", {{"reason", "reconnect"}});
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(session_->waitForEvents(4)) << output();
  EXPECT_EQ(countInWritableMemory(service, masked), 0);
  EXPECT_EQ(countInWritableMemory(service, hex), 0);

  stopAsUser("4");
}

}  // namespace
}  // namespace testsupport::e2e
