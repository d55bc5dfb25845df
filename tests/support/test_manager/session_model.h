#pragma once

// The manager's sessions as far as the client can tell: access/refresh token pairs
// that it issues, expires and revokes, accounts that are disabled, and accounts held
// at the MFA gate. Thread-safe; the manager consults it from its call threads.

#include <grpcpp/support/status.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace testmanager {

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
};

// The outcome of a check: `ok`, or the status and the envelope code the call fails with.
struct SessionVerdict {
  bool ok = false;
  std::string accountId;
  grpc::StatusCode status = grpc::StatusCode::OK;
  std::string errorCode;  // "shared.auth.access_token_expired", ...
};

enum class MfaGate { none, verify, setup };

class SessionModel {
 public:
  TokenPair issue(const std::string& accountId);
  // An access token shaped as a JWT ("header.payload.signature", base64url) whose
  // payload names the account and carries "credential_type" (how the user signed in).
  // The signature is random bytes; only the manager's own table makes it valid.
  TokenPair issue(const std::string& accountId, const std::string& credentialType);

  // The pair of this access (or refresh) token now fails as expired.
  void expireAccess(std::string_view accessToken);
  void expireRefresh(std::string_view refreshToken);
  // Every access token issued so far fails as expired (refresh tokens stay valid).
  void expireAllAccess();
  // The pair holding this token (access or refresh) fails as revoked.
  void revoke(std::string_view token);
  void disableAccount(const std::string& accountId, bool disabled = true);
  // Calls of the account fail with "shared.auth.mfa.needed" until the gate is `none`;
  // AuthFlowResume then answers the gate's step.
  void setMfaGate(const std::string& accountId, MfaGate gate);
  MfaGate mfaGate(const std::string& accountId) const;

  // The check of a call's access token (the "authorization" value, or the token in
  // the request for ClientConnectTunnel). An empty token is unauthenticated.
  SessionVerdict checkAccess(std::string_view accessToken) const;
  // AuthRefreshToken: a new pair for a valid refresh token; the old pair stops working.
  SessionVerdict refresh(std::string_view refreshToken, TokenPair* fresh);

  int refreshCount() const;
  int issuedCount() const;

 private:
  enum class State { valid, expired, revoked };
  struct Pair {
    std::string accountId;
    TokenPair tokens;
    State access = State::valid;
    State refresh = State::valid;
  };

  Pair* findByAccess(std::string_view token);
  Pair* findByRefresh(std::string_view token);
  const Pair* findByAccess(std::string_view token) const;

  mutable std::mutex mutex_;
  std::map<int, Pair> pairs_;
  std::map<std::string, bool> disabled_;
  std::map<std::string, MfaGate> gates_;
  int next_ = 1;
  int refreshes_ = 0;
};

}  // namespace testmanager
