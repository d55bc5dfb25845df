#pragma once

// The request messages of the sign-in, password and code calls. An optional that
// is not given leaves its field unset.

#include <cstdint>
#include <optional>
#include <string>

#include "app/shared/common/storage/registration_attribution.h"
#include "app/shared/generated/manager_client.pb.h"

namespace app::login {

namespace pb = manager::v25::client;

struct FlowInitFields {
  pb::Device::Info deviceInfo;
  pb::Auth::CredentialMethod method = pb::Auth::CREDENTIAL_UNSPECIFIED;
  std::optional<std::string> username;
  std::optional<pb::Auth::Phone> phone;
  std::optional<std::string> email;
};
pb::Auth::FlowInitReq makeFlowInitReq(const FlowInitFields& fields);

// `domain` is never set.
pb::Auth::FlowChallengeReq makeFlowChallengeReq(const std::string& flowToken,
                                                std::optional<pb::Auth::MfaMethod> mfaMethod);

// The credential of a verify step; the one of the chosen method is given.
struct FlowCredentials {
  std::optional<std::string> password;
  std::optional<std::string> code;
  std::optional<std::string> appleIdToken;
  std::optional<std::string> googleIdToken;
};
// The invitation code goes out trimmed and only when something is left; the
// attribution's platform always, its other fields only when not empty.
pb::Auth::FlowVerifyReq makeFlowVerifyReq(const std::string& flowToken, const std::string& invitationCode,
                                          const FlowCredentials& credentials,
                                          const std::optional<RegistrationAttribution>& attribution);

pb::Auth::FlowMfaReq makeFlowMfaReq(const std::string& code, const std::string& flowToken);

pb::Auth::FlowMfaSetupInitReq makeFlowMfaSetupInitReq(const std::string& flowToken, pb::Auth::MfaMethod method,
                                                      const std::optional<pb::Auth::Phone>& phone,
                                                      const std::optional<std::string>& email);

struct PasswordFlowAccount {
  std::optional<std::string> accountId;
  std::optional<std::string> username;
  std::optional<std::string> email;
  std::optional<pb::Auth::Phone> phone;
};
pb::Auth::PasswordFlowInitReq makePasswordFlowInitReq(const PasswordFlowAccount& account);

pb::Auth::PasswordFlowSendCodeReq makePasswordFlowSendCodeReq(const std::string& flowToken, std::int64_t method);

pb::Auth::PasswordFlowVerifyReq makePasswordFlowVerifyReq(const std::string& flowToken,
                                                          const std::optional<std::string>& code,
                                                          const std::optional<std::string>& oldPassword);

pb::Auth::PasswordFlowCompleteReq makePasswordFlowCompleteReq(const std::string& flowToken,
                                                              const std::string& newPassword);

// `sendOnlyWhenExists` false.
pb::Auth::Email makeSendCodeEmail(const std::string& email);
pb::Auth::Phone makeSendCodePhone(const std::string& countryCode, const std::string& number);

}  // namespace app::login
