#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/tunnel_service/engines/session_keys/key_fixtures.h"
#include "tunnel_service/engines/session_keys/base64_strict.h"
#include "tunnel_service/engines/session_keys/own_session_key.h"
#include "tunnel_service/engines/session_keys/session_key_material.h"

namespace tunnelsvc {
namespace {

namespace kf = tunnelsvc::testing;

TEST(SshEd25519PublicKeyText, IsTheWireBlobInBase64) {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(sshEd25519PublicKeyText(raw),
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f");
}

TEST(GenerateOwnSessionKey, PublicTextDescribesThePrivateKey) {
  const OwnSessionKey own = generateOwnSessionKey();
  ASSERT_FALSE(own.privateKeyPem.empty());
  EXPECT_EQ(own.privateKeyPem.view().substr(0, 28), "-----BEGIN PRIVATE KEY-----\n");
  ASSERT_EQ(own.publicKeyText.size(), 80u);
  ASSERT_EQ(own.publicKeyText.substr(0, 12), "ssh-ed25519 ");

  const SecretBytes blob = decodeBase64Strict(own.publicKeyText.substr(12));
  ASSERT_EQ(blob.size(), 51u);
  const kf::Pkey key = kf::readPem(own.privateKeyPem.view());
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_id(key.get()), EVP_PKEY_ED25519);
  EXPECT_EQ(own.publicKeyText, sshEd25519PublicKeyText(kf::rawPublicKey(key.get())));

  const OwnSessionKey other = generateOwnSessionKey();
  EXPECT_NE(other.publicKeyText, own.publicKeyText);
}

TEST(GenerateOwnSessionKey, SshKeygenDerivesTheSamePublicKey) {
  if (!kf::haveSshKeygen()) {
    GTEST_SKIP() << "ssh-keygen is not installed";
  }
  const OwnSessionKey own = generateOwnSessionKey();
  const kf::Pkey key = kf::readPem(own.privateKeyPem.view());
  ASSERT_TRUE(key);
  const auto publicLine = kf::sshKeygenPublicKey(kf::openSshPrivateKeyText(key.get(), "own"));
  ASSERT_TRUE(publicLine);
  EXPECT_EQ(*publicLine, own.publicKeyText);
}

TEST(SessionKeyMaterial, PublicKeyIsStableUntilWiped) {
  SessionKeyMaterial keys;
  EXPECT_TRUE(keys.publicKeyText().empty());
  const std::string first = keys.publicKey();
  ASSERT_EQ(first.size(), 80u);
  EXPECT_FALSE(keys.ownKeyPem().empty());
  EXPECT_EQ(keys.publicKey(), first);
  EXPECT_TRUE(keys.ensureOwnKey());
  EXPECT_EQ(keys.publicKey(), first);

  keys.wipe();
  EXPECT_TRUE(keys.ownKeyPem().empty());
  EXPECT_TRUE(keys.publicKeyText().empty());
  const std::string second = keys.publicKey();
  EXPECT_EQ(second.size(), 80u);
  EXPECT_NE(second, first);

  keys.generateOwnKey();
  EXPECT_NE(keys.publicKey(), second);
}

TEST(SessionKeyMaterial, ConfiguredKeyTakesPrecedenceForAuthentication) {
  SessionKeyMaterial keys;
  ASSERT_TRUE(keys.ensureOwnKey());
  EXPECT_EQ(&keys.authenticationKey(), &keys.ownKeyPem());

  const kf::Pkey configured = kf::generateEd25519();
  ASSERT_TRUE(keys.setConfiguredKey(kf::pkcs8Pem(configured.get())));
  EXPECT_EQ(&keys.authenticationKey(), &keys.configuredKeyPem());
  // The public text keeps describing the own key.
  EXPECT_NE(keys.publicKey(), sshEd25519PublicKeyText(kf::rawPublicKey(configured.get())));

  // An unusable key drops the previous one and reports failure.
  EXPECT_FALSE(keys.setConfiguredKey("not a key"));
  EXPECT_TRUE(keys.configuredKeyPem().empty());
  EXPECT_EQ(&keys.authenticationKey(), &keys.ownKeyPem());

  ASSERT_TRUE(keys.setConfiguredKey(kf::pkcs8Pem(configured.get())));
  EXPECT_TRUE(keys.setConfiguredKey(""));
  EXPECT_TRUE(keys.configuredKeyPem().empty());

  ASSERT_TRUE(keys.setConfiguredKey(kf::pkcs8Pem(configured.get())));
  keys.wipe();
  EXPECT_TRUE(keys.configuredKeyPem().empty());
  EXPECT_TRUE(keys.authenticationKey().empty());
}

}  // namespace
}  // namespace tunnelsvc
