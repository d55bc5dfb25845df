// A WebAuthn authenticator in software for tests: P-256 keys made with OpenSSL,
// packed self-attestation with real signatures. Knobs make it unavailable, refuse
// in each way, or hand back broken authenticator data.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/webauthn/authenticator.h"

namespace testsupport {

class SoftwareAuthenticator final : public platform::Authenticator {
 public:
  enum class Break {
    none,
    attestedFlagClear,
    cutBeforeFlags,      // 32 bytes
    cutBeforeLength,     // 53 bytes
    cutAfterCredentialId,  // the key is missing
    lengthPastEnd,
    coseNotMap,
    unknownAlgorithm,
    rs256Key,  // an RS256 COSE key (modulus and exponent)
  };

  SoftwareAuthenticator();
  ~SoftwareAuthenticator() override;

  void isAvailable(std::function<void(bool)> done) override;
  void makeCredential(platform::MakeCredentialRequest request,
                      std::function<void(platform::MakeCredentialOutcome)> done) override;
  void cancel() override {}

  bool available = true;
  std::optional<platform::AuthenticatorError> error;
  Break breakData = Break::none;
  // Credential ids to hand out instead of random ones (in order).
  std::vector<platform::Bytes> nextIds;

  int makeCalls = 0;
  std::optional<platform::MakeCredentialRequest> lastRequest;

  // The COSE key CBOR of an ES256 public key (x, y: 32 bytes each).
  static platform::Bytes coseEs256(const platform::Bytes& x, const platform::Bytes& y);
  // Authenticator data around a credential id and COSE key, flags UP|UV|AT.
  static platform::Bytes authenticatorData(const std::string& rpId, const platform::Bytes& credentialId,
                                           const platform::Bytes& coseKey, unsigned char flags = 0x45);
};

}  // namespace testsupport
