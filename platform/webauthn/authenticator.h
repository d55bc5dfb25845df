// The WebAuthn authenticator the passkey registration talks to: whether one can
// verify the user here, and making a credential. Answers come back on the caller's
// loop as values; no credential material is ever logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

struct MakeCredentialRequest {
  std::string rpId;
  std::string rpName;
  Bytes userId;
  std::string userName;
  std::string userDisplayName;
  Bytes clientDataHash;           // SHA-256 of the client data JSON
  std::vector<int> algorithms;    // COSE algorithms in the order offered; ES256 (-7) is tried first
  std::vector<Bytes> excludedIds;
  bool residentKey = true;
  bool userVerification = true;
  std::string verificationTitle;  // shown when the user must verify (a PIN prompt)
};

struct MakeCredentialResult {
  Bytes credentialId;
  Bytes authenticatorData;  // raw bytes, not CBOR-wrapped
  std::string format = "packed";
  int algorithm = -7;
  Bytes signature;
  std::vector<Bytes> certificates;  // x5c; empty for self attestation
};

enum class AuthenticatorError {
  cancelled,  // the user gave up ("UserCancelled")
  fallback,   // the user chose another way ("UserFallback")
  refused,    // the authenticator refused to create (already registered, locked)
  failed,     // anything else
};

struct MakeCredentialOutcome {
  std::optional<MakeCredentialResult> result;
  std::optional<AuthenticatorError> error;
  std::string detail;  // for the log; never holds key material
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Whether a credential can be made with user verification here.
  virtual void isAvailable(std::function<void(bool)> done) = 0;
  virtual void makeCredential(MakeCredentialRequest request, std::function<void(MakeCredentialOutcome)> done) = 0;
  // Stops a running makeCredential, which then answers `cancelled`.
  virtual void cancel() = 0;
};

}  // namespace platform
