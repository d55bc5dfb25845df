/*
 * Makes X25519 key pairs with OpenSSL and derives the public key from an existing private one.
 * Both paths hold keys as 32 raw bytes inside and as Base64 text outside, and both read the public
 * half through rawPublic. Malformed text and OpenSSL errors come back as nullopt.
 */
#include "app/shared/modules/connection/tunnel_config/wireguard_key_pair.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace connection {

namespace {

using KeyBytes = std::array<unsigned char, 32>;

std::string toBase64(const KeyBytes& bytes) {
  // 32 bytes encode to 44 characters and EVP_EncodeBlock adds a terminating zero, hence 45; the
  // returned count leaves the zero out.
  std::array<unsigned char, 45> out{};
  const int written = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
}

std::optional<KeyBytes> fromBase64(const std::string& text) {
  // 32 bytes are 43 Base64 characters and one "=" of padding.
  if (text.size() != 44 || text[43] != '=' || text[42] == '=') return std::nullopt;
  // EVP_DecodeBlock counts padding as data: 44 characters give 44 / 4 * 3 = 33 bytes, the last
  // standing for the "=", so the key is the first 32.
  std::array<unsigned char, 33> out{};
  if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), 44) != 33) return std::nullopt;
  KeyBytes key{};
  std::copy(out.begin(), out.begin() + 32, key.begin());
  return key;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::optional<KeyBytes> rawPublic(EVP_PKEY* key) {
  KeyBytes bytes{};
  // Goes in as the buffer size and comes back as the key size, so a key of another length is
  // refused.
  size_t length = bytes.size();
  if (EVP_PKEY_get_raw_public_key(key, bytes.data(), &length) != 1 || length != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<WireGuardKeyPair> generateWireGuardKeyPair() {
  // Key generation draws from OpenSSL's CSPRNG.
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  if (!key) return std::nullopt;
  KeyBytes secret{};
  size_t length = secret.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), secret.data(), &length) != 1 || length != secret.size())
    return std::nullopt;
  const auto pub = rawPublic(key.get());
  if (!pub) return std::nullopt;
  WireGuardKeyPair pair{toBase64(secret), toBase64(*pub)};
  OPENSSL_cleanse(secret.data(), secret.size());
  return pair;
}

std::optional<std::string> wireGuardPublicKeyOf(const std::string& privateKeyBase64) {
  auto secret = fromBase64(privateKeyBase64);
  if (!secret) return std::nullopt;
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret->data(), secret->size()));
  // OpenSSL holds its own copy in the key object, so the raw bytes can be wiped before the result
  // is checked, after a failure too.
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!key) return std::nullopt;
  const auto pub = rawPublic(key.get());
  if (!pub) return std::nullopt;
  return toBase64(*pub);
}

}  // namespace connection
