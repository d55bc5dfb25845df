// Fresh X25519 key pairs for the tunnel, as standard Base64 (44 characters).
#pragma once

#include <optional>
#include <string>

namespace connection {

struct WireGuardKeyPair {
  std::string privateKey;
  std::string publicKey;
};

// Nothing when the system's random source or X25519 is unavailable.
std::optional<WireGuardKeyPair> generateWireGuardKeyPair();

// The Base64 public key of a Base64 private key; nothing when it is not 32 bytes.
std::optional<std::string> wireGuardPublicKeyOf(const std::string& privateKeyBase64);

}  // namespace connection
