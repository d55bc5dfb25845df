#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelsvc::testing {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey generateEd25519();
Pkey generateRsa();
Pkey ed25519FromSeed(const std::array<std::uint8_t, 32>& seed);

std::array<std::uint8_t, 32> rawPrivateKey(EVP_PKEY* key);
std::array<std::uint8_t, 32> rawPublicKey(EVP_PKEY* key);

// The key in the written forms a configuration may carry.
std::string pkcs8Pem(EVP_PKEY* key);
std::string encryptedPkcs8Pem(EVP_PKEY* key, const std::string& passphrase);
std::string traditionalPem(EVP_PKEY* key);
std::string derBase64(EVP_PKEY* key);
std::string base64(const std::vector<std::uint8_t>& bytes);
// The unencrypted openssh-key-v1 text of an Ed25519 key, built by hand.
std::string openSshPrivateKeyText(EVP_PKEY* key, const std::string& comment);

// Reads a PEM private key; null when it cannot be read without a pass phrase.
Pkey readPem(std::string_view pem);

// ssh-keygen when installed; empty optional otherwise.
bool haveSshKeygen();
// Private key text written by ssh-keygen for a new key of `type` ("ed25519", "rsa").
std::optional<std::string> sshKeygenPrivateKey(const std::string& type);
// ssh-keygen -y over a private key text: "<type> <base64>" without comment.
std::optional<std::string> sshKeygenPublicKey(const std::string& privateKeyText);

}  // namespace tunnelsvc::testing
