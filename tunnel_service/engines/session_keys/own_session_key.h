#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// A freshly generated Ed25519 key held in memory only.
struct OwnSessionKey {
  SecretText privateKeyPem;   // unencrypted PKCS#8 PEM
  std::string publicKeyText;  // "ssh-ed25519 <base64 of the 51-byte blob>", 80 characters
};

// Both texts are empty when generation fails at any step.
OwnSessionKey generateOwnSessionKey();

// "ssh-ed25519 " followed by the Base64 of the SSH wire form of a raw public key.
std::string sshEd25519PublicKeyText(std::span<const std::uint8_t, 32> rawPublicKey);

}  // namespace tunnelsvc
