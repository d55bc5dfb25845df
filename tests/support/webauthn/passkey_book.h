// The manager's passkey side for tests, on the test manager: answers UserGet with
// the account (display name, passkeys), AuthGetPasskeyBindChallenge with creation
// options, AuthBindPasskey after checking the registration the way a relying party
// does (key order, encodings, challenge and origin, RP id hash, flags, the COSE key
// against "publicKey", the packed signature), and AuthUnbindPasskey.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/test_manager/test_manager.h"

namespace testsupport {

class PasskeyBook {
 public:
  struct Passkey {
    std::string passkeyId;
    std::string deviceId;
    std::string credentialId;  // standard Base64
  };

  explicit PasskeyBook(testmanager::TestManager& manager);

  // What the challenge offers.
  std::string accountId = "acct-ada";
  std::string displayName = "Ada Lovelace";
  std::optional<std::string> rpIdInOptions;  // none: the options carry no "rp"."id"
  std::string rpName = "Orbelan Net";
  std::string userName = "ada lovelace";
  bool refuseBind = false;  // answers the bind with an error even when the registration is sound

  void addPasskey(Passkey passkey);
  std::vector<Passkey> passkeys() const;
  // Every way a registration failed the checks, in order.
  std::vector<std::string> violations() const;
  int binds() const;
  std::string lastChallenge() const;

 private:
  void violation(const std::string& text);
  std::string check(const manager::v25::client::Auth::BindPasskey& bind);

  testmanager::TestManager& manager_;
  mutable std::mutex lock_;
  std::vector<Passkey> passkeys_;
  std::vector<std::string> violations_;
  std::string challenge_, sessionId_, domain_;
  int binds_ = 0;
  int serial_ = 0;
};

}  // namespace testsupport
