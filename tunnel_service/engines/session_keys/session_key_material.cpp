#include "tunnel_service/engines/session_keys/session_key_material.h"

#include "tunnel_service/engines/session_keys/own_session_key.h"
#include "tunnel_service/engines/session_keys/private_key_normalizer.h"

namespace tunnelsvc {

bool SessionKeyMaterial::setConfiguredKey(std::string_view configuredKey) {
  configuredKeyPem_.wipe();
  if (configuredKey.empty()) {
    return true;
  }
  configuredKeyPem_ = normalizePrivateKey(configuredKey);
  return !configuredKeyPem_.empty();
}

void SessionKeyMaterial::generateOwnKey() {
  ownKeyPem_.wipe();
  publicKeyText_.clear();
  OwnSessionKey own = generateOwnSessionKey();
  ownKeyPem_ = std::move(own.privateKeyPem);
  publicKeyText_ = std::move(own.publicKeyText);
}

bool SessionKeyMaterial::ensureOwnKey() {
  if (ownKeyPem_.empty() || publicKeyText_.empty()) {
    generateOwnKey();
  }
  return !ownKeyPem_.empty() && !publicKeyText_.empty();
}

std::string SessionKeyMaterial::publicKey() {
  ensureOwnKey();
  return publicKeyText_;
}

void SessionKeyMaterial::wipe() {
  configuredKeyPem_.wipe();
  ownKeyPem_.wipe();
  publicKeyText_.clear();
}

}  // namespace tunnelsvc
