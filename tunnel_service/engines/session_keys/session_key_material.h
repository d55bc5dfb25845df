#pragma once

#include <string>
#include <string_view>

#include "tunnel_service/config/secret_memory.h"

namespace tunnelsvc {

// The key texts of one SSH session core. Not locked: the owner guards every call
// with its key mutex. All replaced or dropped secret texts are zeroed.
class SessionKeyMaterial {
 public:
  // Zeroes the previous configured key, then keeps the normalized form of
  // `configuredKey` when it is not empty. False when a given text is unusable.
  bool setConfiguredKey(std::string_view configuredKey);

  // Makes a new own key (the old one is zeroed); texts stay empty on failure.
  void generateOwnKey();

  // Generates the own key when it or its public text is missing. False when there is none.
  bool ensureOwnKey();

  // The own public key text, generating the key first when needed; empty on failure.
  std::string publicKey();

  // The key to authenticate with: the configured key when set, else the own key.
  const SecretText& authenticationKey() const {
    return configuredKeyPem_.empty() ? ownKeyPem_ : configuredKeyPem_;
  }

  const SecretText& configuredKeyPem() const { return configuredKeyPem_; }
  const SecretText& ownKeyPem() const { return ownKeyPem_; }
  const std::string& publicKeyText() const { return publicKeyText_; }

  // Zeroes both private keys and drops the public text; the next use makes a new own key.
  void wipe();

 private:
  SecretText configuredKeyPem_;
  SecretText ownKeyPem_;
  std::string publicKeyText_;
};

}  // namespace tunnelsvc
