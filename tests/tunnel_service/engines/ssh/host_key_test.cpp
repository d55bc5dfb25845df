#include "tunnel_service/engines/ssh/host_key.h"

#include <gtest/gtest.h>

namespace tunnelsvc {
namespace {

// Wire form of an Ed25519 key: string "ssh-ed25519", string of 32 key bytes.
std::vector<std::uint8_t> wireBlob() {
  std::vector<std::uint8_t> blob = {0, 0, 0, 11};
  for (char c : std::string("ssh-ed25519")) blob.push_back(std::uint8_t(c));
  blob.insert(blob.end(), {0, 0, 0, 32});
  for (int i = 0; i < 32; ++i) blob.push_back(std::uint8_t(i));
  return blob;
}
// Base64 of wireBlob().
const char* kBlob64 = "AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";

TEST(HostKey, ParsesTheConfiguredText) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"plain", std::string("ssh-ed25519 ") + kBlob64, true},
      {"line breaks inside the base64", std::string("ssh-ed25519 ") + std::string(kBlob64).insert(20, "\n \t"), true},
      {"trailing comment", std::string("ssh-ed25519 ") + kBlob64 + " node@example", false},
      {"other type", std::string("ssh-rsa ") + kBlob64, false},
      {"no blank", kBlob64, false},
      {"not base64", "ssh-ed25519 !!!!", false},
      {"empty", "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto blob = expectedHostKeyBlob(tc.text);
    if (tc.parses)
      EXPECT_EQ(blob, wireBlob());
    else
      EXPECT_NE(blob, wireBlob());
  }
}

TEST(HostKey, MatchesByteForByteAndOnlyEd25519) {
  const auto expected = wireBlob();
  std::string node(expected.begin(), expected.end());
  EXPECT_TRUE(hostKeyMatches(node.data(), node.size(), 6, expected));
  EXPECT_FALSE(hostKeyMatches(node.data(), node.size(), 1, expected));  // RSA type
  EXPECT_FALSE(hostKeyMatches(nullptr, 0, 6, expected));
  EXPECT_FALSE(hostKeyMatches(node.data(), node.size(), 6, {}));
  EXPECT_FALSE(hostKeyMatches(node.data(), node.size() - 1, 6, expected));
  node.back() ^= 1;
  EXPECT_FALSE(hostKeyMatches(node.data(), node.size(), 6, expected));
}

}  // namespace
}  // namespace tunnelsvc
