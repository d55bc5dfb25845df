#pragma once

#include <string_view>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// Turns a configured private key text into what the SSH library is given:
// - an OpenSSH private key text is passed through (trimmed) with one "\n" appended;
// - a PEM private key, raw Ed25519 key bytes in Base64 (32 bytes, or 64 of which
//   the first 32 are the key) or a DER private key in Base64 come out as an
//   unencrypted PKCS#8 PEM text, Ed25519 only.
// Empty when the text is empty, unreadable, encrypted or not Ed25519.
SecretText normalizePrivateKey(std::string_view configuredKey);

}  // namespace tunnelsvc
