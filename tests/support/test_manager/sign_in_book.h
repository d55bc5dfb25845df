#pragma once

// The test manager's accounts for sign-in: answers AuthFlowInit,
// AuthFlowGetChallenge and AuthFlowVerify from a book of accounts, and the
// password calls (AuthPasswordFlowInit, SendCode, Verify by a code or the current
// password, Complete), which change the account's password, "sends" codes
// that the test can read, and issues session tokens through sessions().issue, so
// the tokens it hands out pass the session checks. Five wrong codes end an attempt
// (see README.md). Scripts set with on(...) still win over the book. Every flow call that carries "authorization" is refused and
// noted. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/test_manager/test_manager.h"

namespace testmanager {

struct BookAccount {
  std::string id;                // the session's account id
  std::string email;             // matched without regard to case
  std::string phoneCountryCode;  // dial code without "+", "86"
  std::string phoneNumber;
  std::string username;
  std::string password;          // empty: no password sign-in
  std::string googleIdToken;     // id tokens that sign this account in
  std::string appleIdToken;
  // The account's own second factors, and the step it demands after the first factor.
  std::vector<manager::v25::client::Auth::MfaMethod> mfaMethods;
  MfaGate mfaStep = MfaGate::none;
  std::string totpSecret;  // Base32; the authenticator bound to the account
  // What a setup step offers.
  std::vector<manager::v25::client::Auth::MfaMethod> setupMethods = {
      manager::v25::client::Auth::MFA_METHOD_TOTP, manager::v25::client::Auth::MFA_METHOD_EMAIL,
      manager::v25::client::Auth::MFA_METHOD_SMS};
};

// One scripted answer of AuthFlowGetChallenge (the book answers {1, next 60} otherwise).
struct ChallengeScript {
  std::int64_t result = 1;
  std::int64_t next = 60;
  bool returnCode = false;  // put the code into the answer (test mode, result 2)
};

struct SentCode {
  std::string target;  // SignInBook::emailTarget / phoneTarget
  std::string code;
};

class SignInBook {
 public:
  // Installs itself on `manager`, which must outlive the book.
  explicit SignInBook(TestManager& manager);
  ~SignInBook();
  SignInBook(const SignInBook&) = delete;
  SignInBook& operator=(const SignInBook&) = delete;

  void addAccount(BookAccount account);
  // Changes a booked account in place, as the manager does after a rename, a new
  // password or a second factor turned on; false when the book has no such account.
  bool changeAccount(const std::string& accountId, const std::function<void(BookAccount&)>& change);
  std::optional<BookAccount> account(const std::string& accountId) const;
  // Unknown accounts signing in by code get a new account (default true).
  void setSelfRegistration(bool on);
  // Every code the book sends is `code` (empty: distinct codes again), except to an
  // address where an attempt ended by wrong codes spent it: that one gets drawn codes.
  void setFixedCode(std::string code);
  // Scripts AuthFlowGetChallenge and the bind-code sends of AuthFlowMfaSetupInitiate.
  void queueChallenge(ChallengeScript script);
  // The `totpImage` of a TOTP setup from its otpauth address (the QR PNG as Base64 or
  // a data URL); unset, the image is empty.
  void setQrImageMaker(std::function<std::string(const std::string& otpauth)> maker);
  // The secret the last TOTP setup of the account handed out; empty when none.
  std::string setupSecret(const std::string& accountId) const;
  // Masked forms the MFA step shows: "138****" and "a***".
  static std::string maskedPhone(const std::string& number);
  static std::string maskedEmail(const std::string& email);

  // One scripted answer of AuthPasswordFlowSendCode (the book answers {1, next 60}).
  void queuePasswordSend(ChallengeScript script);
  // The account's password as the book holds it now.
  std::optional<std::string> passwordOf(const std::string& accountId) const;

  static std::string emailTarget(const std::string& email);  // lower case
  static std::string phoneTarget(const std::string& countryCode, const std::string& number);  // "86|138..."

  std::vector<SentCode> sentCodes() const;
  // The newest code sent to the target, none when nothing went there.
  std::optional<std::string> lastCode(const std::string& target) const;
  std::vector<TokenPair> issuedTokens() const;
  // Flow calls refused because they carried "authorization" (their RPC names).
  std::vector<std::string> authorizationViolations() const;

 private:
  struct Flow;
  struct State;

  TestManager& manager_;
  std::shared_ptr<State> state_;
};

}  // namespace testmanager
