/*
 * Keeps a table of issued token pairs and judges tokens against it. Issuing adds a numbered pair,
 * the expire and revoke calls change the state of its two halves, and checkAccess and refresh turn
 * that state into a verdict. Pairs are never erased, so an old token is still recognised and fails
 * with its own reason instead of as unknown. One mutex guards all the state; it is not recursive,
 * so a method holding it must not call another public method that locks.
 */
#include "tests/support/test_manager/session_model.h"

#include <openssl/rand.h>

namespace testmanager {
namespace {

// Turns 9 random bytes into 18 lowercase hex digits, high half first: byte 0xA7 becomes "a7".
std::string randomText() {
  unsigned char bytes[9];
  RAND_bytes(bytes, sizeof bytes);
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// accountId stays empty when the token matched no pair, since no account is known then.
SessionVerdict failure(grpc::StatusCode status, std::string code, std::string accountId = {}) {
  return SessionVerdict{false, std::move(accountId), status, std::move(code)};
}

}  // namespace

// Encodes with the URL-safe alphabet and no "=" padding. Three bytes give four characters, a rest
// of two gives three and a rest of one gives two: "Man" becomes "TWFu", "Ma" becomes "TWE" and "M"
// becomes "TQ".
static std::string base64Url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
  }
  return out;
}

TokenPair SessionModel::issue(const std::string& accountId) { return issue(accountId, std::string()); }

// An empty credentialType selects the plain "at-<n>-<hex>" form; otherwise the access token gets
// three dot-separated parts. The refresh token has the same form either way.
TokenPair SessionModel::issue(const std::string& accountId, const std::string& credentialType) {
  std::lock_guard lock(mutex_);
  // The number is taken under the lock and used as the map key and in both tokens, so tokens of
  // different pairs differ even apart from their random part.
  const int n = next_++;
  Pair pair;
  pair.accountId = accountId;
  if (credentialType.empty()) {
    pair.tokens.accessToken = "at-" + std::to_string(n) + "-" + randomText();
  } else {
    // Both strings are inserted without JSON escaping, so they must not contain quotes or
    // backslashes if the payload is to parse. For the third pair the jti is "at-3".
    const std::string payload = R"({"sub":")" + accountId + R"(","credential_type":")" + credentialType +
                                R"(","jti":"at-)" + std::to_string(n) + R"("})";
    pair.tokens.accessToken = base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload) + "." +
                              base64Url(randomText());
  }
  pair.tokens.refreshToken = "rt-" + std::to_string(n) + "-" + randomText();
  pairs_[n] = pair;
  return pair.tokens;
}

// The caller must hold mutex_, also while it uses the returned pointer. An empty token matches
// nothing, so revoke("") has no effect.
SessionModel::Pair* SessionModel::findByAccess(std::string_view token) {
  for (auto& [n, pair] : pairs_) {
    if (!token.empty() && pair.tokens.accessToken == token) return &pair;
  }
  return nullptr;
}

const SessionModel::Pair* SessionModel::findByAccess(std::string_view token) const {
  for (const auto& [n, pair] : pairs_) {
    if (!token.empty() && pair.tokens.accessToken == token) return &pair;
  }
  return nullptr;
}

SessionModel::Pair* SessionModel::findByRefresh(std::string_view token) {
  for (auto& [n, pair] : pairs_) {
    if (!token.empty() && pair.tokens.refreshToken == token) return &pair;
  }
  return nullptr;
}

void SessionModel::expireAccess(std::string_view accessToken) {
  std::lock_guard lock(mutex_);
  if (Pair* pair = findByAccess(accessToken)) {
    // Only a valid token expires; a revoked one keeps reporting that it was revoked.
    if (pair->access == State::valid) pair->access = State::expired;
  }
}

void SessionModel::expireRefresh(std::string_view refreshToken) {
  std::lock_guard lock(mutex_);
  if (Pair* pair = findByRefresh(refreshToken)) {
    if (pair->refresh == State::valid) pair->refresh = State::expired;
  }
}

void SessionModel::expireAllAccess() {
  std::lock_guard lock(mutex_);
  for (auto& [n, pair] : pairs_) {
    if (pair.access == State::valid) pair.access = State::expired;
  }
}

// Tries the token as an access token first, then as a refresh token. Either one ends both halves,
// and revocation replaces an earlier expiry.
void SessionModel::revoke(std::string_view token) {
  std::lock_guard lock(mutex_);
  Pair* pair = findByAccess(token);
  if (pair == nullptr) pair = findByRefresh(token);
  if (pair != nullptr) {
    pair->access = State::revoked;
    pair->refresh = State::revoked;
  }
}

// Keeps the flag apart from the pairs, so it can be set before any token is issued, and clearing
// it leaves token states as they were.
void SessionModel::disableAccount(const std::string& accountId, bool disabled) {
  std::lock_guard lock(mutex_);
  disabled_[accountId] = disabled;
}

// Only records the gate. checkAccess does not look at it, so a caller has to ask mfaGate
// separately.
void SessionModel::setMfaGate(const std::string& accountId, MfaGate gate) {
  std::lock_guard lock(mutex_);
  gates_[accountId] = gate;
}

MfaGate SessionModel::mfaGate(const std::string& accountId) const {
  std::lock_guard lock(mutex_);
  // Uses find because operator[] would insert an entry and is not available in a const method.
  const auto it = gates_.find(accountId);
  return it == gates_.end() ? MfaGate::none : it->second;
}

// The order decides which error wins: a disabled account is reported before a revoked or expired
// token, so an expired token of a disabled account gives PERMISSION_DENIED.
SessionVerdict SessionModel::checkAccess(std::string_view accessToken) const {
  std::lock_guard lock(mutex_);
  if (accessToken.empty()) {
    return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.unauthenticated");
  }
  const Pair* pair = findByAccess(accessToken);
  if (pair == nullptr) {
    return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.access_token_invalid");
  }
  if (auto it = disabled_.find(pair->accountId); it != disabled_.end() && it->second) {
    return failure(grpc::StatusCode::PERMISSION_DENIED, "shared.account.disabled", pair->accountId);
  }
  if (pair->access == State::revoked) {
    return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked", pair->accountId);
  }
  if (pair->access == State::expired) {
    return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.access_token_expired", pair->accountId);
  }
  return SessionVerdict{true, pair->accountId, grpc::StatusCode::OK, {}};
}

// Looks only at the refresh half, so an expired access token does not prevent a refresh. A failed
// attempt leaves the pair unchanged, and fresh is written only on success and may be null.
SessionVerdict SessionModel::refresh(std::string_view refreshToken, TokenPair* fresh) {
  std::string accountId;
  {
    std::lock_guard lock(mutex_);
    // Counted before any check, so failed attempts are included.
    ++refreshes_;
    Pair* pair = findByRefresh(refreshToken);
    if (pair == nullptr) {
      return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_invalid");
    }
    if (auto it = disabled_.find(pair->accountId); it != disabled_.end() && it->second) {
      return failure(grpc::StatusCode::PERMISSION_DENIED, "shared.account.disabled", pair->accountId);
    }
    if (pair->refresh == State::revoked) {
      return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked", pair->accountId);
    }
    if (pair->refresh == State::expired) {
      return failure(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_expired",
                     pair->accountId);
    }
    // The old pair is used up.
    pair->access = State::revoked;
    // Revoked in the same locked section as the checks, so of two concurrent refreshes with one
    // token only one succeeds.
    pair->refresh = State::revoked;
    accountId = pair->accountId;
  }
  // Runs after the block has released mutex_, because issue locks it again and would deadlock. The
  // new access token has the plain form even if the old one was shaped as a JWT.
  const TokenPair pair = issue(accountId);
  if (fresh != nullptr) *fresh = pair;
  return SessionVerdict{true, accountId, grpc::StatusCode::OK, {}};
}

int SessionModel::refreshCount() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

int SessionModel::issuedCount() const {
  std::lock_guard lock(mutex_);
  // next_ starts at 1, so after two issues it is 3 and the count is 2. Pairs made by refresh are
  // included.
  return next_ - 1;
}

}  // namespace testmanager
