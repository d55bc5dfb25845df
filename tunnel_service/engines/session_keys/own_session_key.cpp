#include "tunnel_service/engines/session_keys/own_session_key.h"

#include <openssl/err.h>

#include <array>
#include <cstring>

#include "tunnel_service/engines/session_keys/openssl_handles.h"

namespace tunnelsvc {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::string sshEd25519PublicKeyText(std::span<const std::uint8_t, 32> rawPublicKey) {
  // SSH wire form: string "ssh-ed25519", string <32-byte key>.
  std::array<std::uint8_t, 4 + kKeyType.size() + 4 + 32> blob{};
  putBigEndian32(blob.data(), static_cast<std::uint32_t>(kKeyType.size()));
  std::memcpy(blob.data() + 4, kKeyType.data(), kKeyType.size());
  putBigEndian32(blob.data() + 4 + kKeyType.size(), 32);
  std::memcpy(blob.data() + 8 + kKeyType.size(), rawPublicKey.data(), rawPublicKey.size());

  std::array<unsigned char, 4 * ((blob.size() + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), blob.data(), static_cast<int>(blob.size()));
  return std::string(kKeyType) + " " + std::string(reinterpret_cast<const char*>(encoded.data()), length);
}

OwnSessionKey generateOwnSessionKey() {
  OwnSessionKey own;
  detail::PkeyPtr key;
  {
    detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
      ERR_clear_error();
      return own;
    }
    key.reset(generated);
  }
  own.privateKeyPem = detail::writePkcs8Pem(key.get());
  if (own.privateKeyPem.empty()) {
    ERR_clear_error();
    return own;
  }
  std::array<std::uint8_t, 32> raw{};
  std::size_t rawLength = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &rawLength) != 1 || rawLength != raw.size()) {
    // A private key without its public text is of no use to anyone asking for the public key.
    own.privateKeyPem.wipe();
    ERR_clear_error();
    return own;
  }
  own.publicKeyText = sshEd25519PublicKeyText(raw);
  return own;
}

}  // namespace tunnelsvc
