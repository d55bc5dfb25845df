#include <gtest/gtest.h>
#include <string.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/tunnel_service/config/freed_memory_scan.h"
#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/secret_memory.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"

namespace {
// Short enough to sit in a string's inline buffer.
constexpr char kMarker[] = "SECRETKEY1234";
}  // namespace

namespace tunnelsvc {
namespace {

using testing::FreedMemoryScan;

std::string longSecret() { return std::string(kMarker) + std::string(200, 'k'); }

bool containsMarker(const void* data, std::size_t size) {
  return memmem(data, size, kMarker, sizeof kMarker - 1) != nullptr;
}

// Fills an object built in local storage, destroys it, and reports
// whether the object's own bytes still hold the marker.
template <class T, class Fill>
bool markerSurvivesDestruction(Fill fill) {
  alignas(T) unsigned char storage[sizeof(T)];
  T* object = new (storage) T();
  fill(*object);
  EXPECT_TRUE(containsMarker(storage, sizeof storage));
  object->~T();
  return containsMarker(storage, sizeof storage);
}

TEST(FreedMemoryScan, CatchesASecretInAPlainString) {
  const std::string secret = longSecret();
  FreedMemoryScan scan(kMarker);
  {
    const std::string copy = secret;
    asm volatile("" : : "r"(copy.data()) : "memory");  // keep the allocation
  }
  EXPECT_EQ(scan.leakedBlocks(), 1);
}

TEST(SecretText, CopiesAndMovesKeepValuesAndEmptyTheSource) {
  SecretText a(longSecret());
  SecretText copy(a);
  EXPECT_EQ(copy, a);
  SecretText moved(std::move(a));
  EXPECT_EQ(moved, copy);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)

  SecretText target("short");
  target = std::move(moved);
  EXPECT_EQ(target, copy);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

  target = static_cast<SecretText&>(target);  // self-assignment keeps the value
  EXPECT_EQ(target, copy);
  target.assign(target.view().substr(0, 6));  // aliasing source
  EXPECT_EQ(target, "SECRET");
}

TEST(SecretText, ReleasedHeapBlocksHoldNoSecret) {
  const std::string secret = longSecret();
  FreedMemoryScan scan(kMarker);
  {
    SecretText a(secret);
    SecretText b(a);
    SecretText c(std::move(b));
    c = a;
    c.append(std::string(500, 'x'));  // forces a larger buffer
    c.assign("other");
    SecretText d;
    d = std::move(a);
    d.wipe();
  }
  EXPECT_EQ(scan.leakedBlocks(), 0);
}

TEST(SecretText, InlineBytesAreZeroedOnDestructionAndMove) {
  EXPECT_FALSE(markerSurvivesDestruction<SecretText>([](SecretText& t) { t.assign(kMarker); }));

  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  auto* source = new (storage) SecretText(kMarker);
  SecretText target(std::move(*source));
  EXPECT_FALSE(containsMarker(storage, sizeof storage));
  source->~SecretText();
}

TEST(SecretText, WipeStringClearsBytesBeyondTheSize) {
  std::string text = longSecret();
  text.resize(3);
  wipeString(text);
  EXPECT_TRUE(text.empty());
  // Read the whole buffer, not through resize (which would write zeros itself).
  EXPECT_FALSE(containsMarker(text.data(), text.capacity()));
}

WireGuardKey markerKey() {
  WireGuardKey key{};
  std::memcpy(key.data(), kMarker, sizeof kMarker - 1);
  return key;
}

TEST(WireGuardDriverConfig, PrivateKeyIsZeroedOnReleaseAndMove) {
  EXPECT_FALSE(markerSurvivesDestruction<WireGuardDriverConfig>(
      [](WireGuardDriverConfig& d) { d.privateKey = markerKey(); }));
  EXPECT_FALSE(markerSurvivesDestruction<WireGuardTunnelConfig>(
      [](WireGuardTunnelConfig& c) { c.driver.privateKey = markerKey(); }));

  WireGuardTunnelConfig source;
  source.driver.privateKey = markerKey();
  source.driver.allowedIps.push_back({{10, 0, 0, 0}, 8});
  const WireGuardTunnelConfig copy(source);
  EXPECT_EQ(copy.driver.privateKey, markerKey());

  WireGuardTunnelConfig moved(std::move(source));
  EXPECT_EQ(moved.driver.privateKey, markerKey());
  EXPECT_EQ(moved.driver.allowedIps.size(), 1u);
  EXPECT_EQ(source.driver.privateKey, WireGuardKey{});  // NOLINT(bugprone-use-after-move)

  WireGuardTunnelConfig assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.driver.privateKey, markerKey());
  EXPECT_EQ(moved.driver.privateKey, WireGuardKey{});  // NOLINT(bugprone-use-after-move)

  assigned.wipePrivateKey();
  EXPECT_EQ(assigned.driver.privateKey, WireGuardKey{});
}

TEST(OnlineTunnelConfig, KeyCopiesLeaveNoSecretInReleasedMemory) {
  const std::string secret = longSecret();
  FreedMemoryScan scan(kMarker);
  {
    SecretBytes blob(secret.begin(), secret.end());
    const FieldListReader fields({{"provider", "ssh"}, {"endpoint", "node.example:2222"}}, blob);
    OnlineTunnelConfig online = parseOnlineTunnelConfig(fields);
    SshSessionConfig session = makeSshSessionConfig(online);
    EXPECT_EQ(session.privateKey, secret);
    SshSessionConfig copy = session;
    SshSessionConfig moved = std::move(copy);
    OnlineTunnelConfig onlineCopy = online;
  }
  EXPECT_EQ(scan.leakedBlocks(), 0);
}

}  // namespace
}  // namespace tunnelsvc
