#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tunnel_service/config/freed_memory_scan.h"
#include "tests/tunnel_service/engines/session_keys/key_fixtures.h"
#include "tunnel_service/engines/session_keys/base64_strict.h"
#include "tunnel_service/engines/session_keys/private_key_normalizer.h"

namespace tunnelsvc {
namespace {

namespace kf = tunnelsvc::testing;

constexpr std::string_view kPkcs8Begin = "-----BEGIN PRIVATE KEY-----\n";

std::vector<std::uint8_t> bytesOf(const std::array<std::uint8_t, 32>& a) { return {a.begin(), a.end()}; }

// The normalized text must be an unencrypted PKCS#8 PEM of exactly `expected`.
void expectPkcs8Of(const SecretText& normalized, EVP_PKEY* expected, const std::string& what) {
  ASSERT_FALSE(normalized.empty()) << what;
  EXPECT_EQ(normalized.view().substr(0, kPkcs8Begin.size()), kPkcs8Begin) << what;
  const kf::Pkey back = kf::readPem(normalized.view());
  ASSERT_TRUE(back) << what;
  EXPECT_EQ(EVP_PKEY_get_id(back.get()), EVP_PKEY_ED25519) << what;
  EXPECT_EQ(kf::rawPrivateKey(back.get()), kf::rawPrivateKey(expected)) << what;
}

TEST(DecodeBase64Strict, RefusesMisshapenText) {
  EXPECT_EQ(decodeBase64Strict("QUJD").size(), 3u);
  EXPECT_EQ(decodeBase64Strict(" QU\r\nI= ").size(), 2u);
  for (const char* bad : {"", " \n ", "QUJ", "QUJDRA", "Q=JD", "QU!D", "QUI=QUI="}) {
    EXPECT_TRUE(decodeBase64Strict(bad).empty()) << bad;
  }
}

TEST(NormalizePrivateKey, EveryAcceptedEd25519FormGivesTheSamePkcs8Key) {
  const kf::Pkey key = kf::generateEd25519();
  ASSERT_TRUE(key);
  const auto seed = kf::rawPrivateKey(key.get());
  const auto pub = kf::rawPublicKey(key.get());
  std::vector<std::uint8_t> seedAndPublic = bytesOf(seed);
  seedAndPublic.insert(seedAndPublic.end(), pub.begin(), pub.end());
  std::vector<std::uint8_t> seedAndJunk = bytesOf(seed);
  seedAndJunk.insert(seedAndJunk.end(), 32, 0xEE);

  struct Case {
    std::string what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"PKCS#8 PEM", kf::pkcs8Pem(key.get())},
      {"PKCS#8 PEM in blank lines and spaces", "\n\n  " + kf::pkcs8Pem(key.get()) + " \r\n\t\n"},
      {"Base64 of the 32-byte seed", kf::base64(bytesOf(seed))},
      {"Base64 of seed and public key", kf::base64(seedAndPublic)},
      {"Base64 of seed and anything", kf::base64(seedAndJunk)},
      {"Base64 wrapped over lines", [&] {
         std::string text = kf::base64(seedAndPublic);
         text.insert(40, "\n");
         return " " + text + "\n";
       }()},
      {"Base64 of PKCS#8 DER", kf::derBase64(key.get())},
  };
  for (const Case& c : cases) {
    expectPkcs8Of(normalizePrivateKey(c.text), key.get(), c.what);
  }
}

TEST(NormalizePrivateKey, UnusableTextsGiveNothing) {
  const kf::Pkey ed = kf::generateEd25519();
  const kf::Pkey rsa = kf::generateRsa();
  ASSERT_TRUE(ed && rsa);
  struct Case {
    std::string what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blank", " \r\n\t "},
      {"encrypted PKCS#8 PEM", kf::encryptedPkcs8Pem(ed.get(), "secret phrase")},
      {"RSA PKCS#8 PEM", kf::pkcs8Pem(rsa.get())},
      {"RSA traditional PEM", kf::traditionalPem(rsa.get())},
      {"RSA DER in Base64", kf::derBase64(rsa.get())},
      {"PEM marker with garbage", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----"},
      {"Base64 not a multiple of 4", kf::base64(bytesOf(kf::rawPrivateKey(ed.get()))).substr(0, 43)},
      {"Base64 of 31 bytes (not DER)", kf::base64(std::vector<std::uint8_t>(31, 0x11))},
      {"Base64 of 33 bytes (not DER)", kf::base64(std::vector<std::uint8_t>(33, 0x11))},
      {"not Base64", "this is not a key"},
      {"public key line", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(normalizePrivateKey(c.text).empty()) << c.what;
  }
}

TEST(NormalizePrivateKey, OpenSshTextPassesThroughWithOneLineFeed) {
  const kf::Pkey key = kf::generateEd25519();
  ASSERT_TRUE(key);
  const std::string text = kf::openSshPrivateKeyText(key.get(), "node key");
  const std::string trimmed = text.substr(0, text.size() - 1);

  EXPECT_EQ(normalizePrivateKey(text), trimmed + "\n");
  EXPECT_EQ(normalizePrivateKey("\n  " + trimmed + "\n\n\n  "), trimmed + "\n");
  EXPECT_EQ(normalizePrivateKey(trimmed), trimmed + "\n");
  // Only the marker decides; the content is the SSH library's to read.
  const std::string markerOnly = "-----BEGIN OPENSSH PRIVATE KEY-----";
  EXPECT_EQ(normalizePrivateKey(markerOnly + "x"), markerOnly + "x\n");
  EXPECT_EQ(normalizePrivateKey(" " + markerOnly + "\n"), markerOnly + "\n");
}

TEST(NormalizePrivateKey, OpenSshFixtureIsWhatSshKeygenReads) {
  if (!kf::haveSshKeygen()) {
    GTEST_SKIP() << "ssh-keygen is not installed";
  }
  const kf::Pkey key = kf::generateEd25519();
  ASSERT_TRUE(key);
  const auto publicLine = kf::sshKeygenPublicKey(kf::openSshPrivateKeyText(key.get(), "c"));
  ASSERT_TRUE(publicLine);
  std::vector<std::uint8_t> blob = {0, 0, 0, 11};
  const std::string type = "ssh-ed25519";
  blob.insert(blob.end(), type.begin(), type.end());
  blob.insert(blob.end(), {0, 0, 0, 32});
  const auto pub = kf::rawPublicKey(key.get());
  blob.insert(blob.end(), pub.begin(), pub.end());
  EXPECT_EQ(*publicLine, "ssh-ed25519 " + kf::base64(blob));
}

TEST(NormalizePrivateKey, SshKeygenKeysOfAnyTypePassThrough) {
  for (const char* type : {"ed25519", "rsa"}) {
    const auto text = kf::sshKeygenPrivateKey(type);
    if (!text) {
      GTEST_SKIP() << "ssh-keygen is not installed";
    }
    std::string trimmed = *text;
    while (!trimmed.empty() && trimmed.back() == '\n') {
      trimmed.pop_back();
    }
    EXPECT_EQ(normalizePrivateKey(" " + *text + "\n"), trimmed + "\n") << type;
  }
}

TEST(NormalizePrivateKey, LeavesNoKeyCopyInReleasedMemory) {
  const kf::Pkey key = kf::generateEd25519();
  ASSERT_TRUE(key);
  const std::string pem = kf::pkcs8Pem(key.get());
  const std::string raw = kf::base64(bytesOf(kf::rawPrivateKey(key.get())));
  const auto seed = kf::rawPrivateKey(key.get());
  // The key-specific part of the PEM body (the 16-character prefix is the same for every key).
  const std::string pemBody = pem.substr(kPkcs8Begin.size() + 22, 20);
  const std::string rawPrefix = raw.substr(0, 20);
  {
    kf::FreedMemoryScan scan(pemBody);
    { const SecretText normalized = normalizePrivateKey(pem); }
    EXPECT_EQ(scan.leakedBlocks(), 0);
  }
  {
    kf::FreedMemoryScan scan(std::string_view(reinterpret_cast<const char*>(seed.data()), 16));
    { const SecretText normalized = normalizePrivateKey(raw); }
    EXPECT_EQ(scan.leakedBlocks(), 0);
  }
  {
    kf::FreedMemoryScan scan(rawPrefix);
    { const SecretText normalized = normalizePrivateKey(raw); }
    EXPECT_EQ(scan.leakedBlocks(), 0);
  }
}

}  // namespace
}  // namespace tunnelsvc
