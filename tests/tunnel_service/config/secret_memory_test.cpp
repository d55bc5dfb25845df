#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/secret_memory.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"

// Every heap block freed while a scan is on is searched for the secret marker,
// so a secret left behind in released memory is caught where it happens.
namespace {
// Short enough to sit in a string's inline buffer.
constexpr char kMarker[] = "SECRETKEY1234";
std::atomic<bool> gScanning{false};
std::atomic<int> gLeakedBlocks{0};

void scanAndFree(void* p) noexcept {
  if (p != nullptr && gScanning.load()) {
    if (memmem(p, malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr) {
      gLeakedBlocks.fetch_add(1);
    }
  }
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { scanAndFree(p); }
void operator delete[](void* p) noexcept { scanAndFree(p); }
void operator delete(void* p, std::size_t) noexcept { scanAndFree(p); }
void operator delete[](void* p, std::size_t) noexcept { scanAndFree(p); }

namespace tunnelsvc {
namespace {

class FreedMemoryScan {
 public:
  FreedMemoryScan() {
    gLeakedBlocks = 0;
    gScanning = true;
  }
  ~FreedMemoryScan() { gScanning = false; }
  int leakedBlocks() const { return gLeakedBlocks.load(); }
};

std::string longSecret() { return std::string(kMarker) + std::string(200, 'k'); }

bool containsMarker(const void* data, std::size_t size) {
  return memmem(data, size, kMarker, sizeof kMarker - 1) != nullptr;
}

// Runs `use` on an object built in local storage, destroys it, and reports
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
  FreedMemoryScan scan;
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
  FreedMemoryScan scan;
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
  FreedMemoryScan scan;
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
