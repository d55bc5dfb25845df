#pragma once

// What the sign-in, password, MFA and account screens and the MFA gate call: joins
// a manager, runs the sign-in flow steps, sends codes and judges the answers, works
// out the resend waits, and supplies the default phone country. Keeps no tokens,
// codes or passwords between calls. Runs on the Qt loop.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/common/country_code/country_code_entity.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/grpc_client/grpc_init_error_type.h"
#include "app/shared/net/login/code_send_verdict.h"
#include "app/shared/net/login/login_repository.h"

namespace orbelan::net {
class GrpcClient;
}

namespace app {

class YarvManager;

struct LoginServiceDeps {
  std::shared_ptr<orbelan::net::GrpcClient> grpcClient;
  std::shared_ptr<LoginRepository> repository;
  std::shared_ptr<YarvManager> yarvManager;
  // This device's description for a new flow: the device model's
  // buildDeviceInfoProto. Unset, a flow starts with an empty description.
  std::function<kit::Task<manager::v25::client::Device::Info>()> deviceInfo;
  // The manager configuration's country-code list (fromLocator: the registered
  // ManagerConfig's).
  std::function<CountryCodeList()> managerCountryCodes;
  // Shows a code that a manager in test mode returned; the test-code dialog when unset.
  std::function<void(const QString& code)> showTestCode;
};

class LoginService {
 public:
  using Phone = manager::v25::client::Auth::Phone;
  using MfaMethod = manager::v25::client::Auth::MfaMethod;
  using CredentialMethod = manager::v25::client::Auth::CredentialMethod;
  using Code = manager::v25::client::Auth::Code;
  using FlowChallengeResult = manager::v25::client::Auth::FlowChallengeResult;
  using FlowMfaSetupInitResult = manager::v25::client::Auth::FlowMfaSetupInitResult;
  using FlowResult = manager::v25::client::Auth::FlowResult;

  explicit LoginService(LoginServiceDeps deps);

  // The collaborators registered in the service locator, plus the seams given.
  static std::shared_ptr<LoginService> fromLocator(LoginServiceDeps seams);

  // Joins a manager: shuts a live channel down, connects, and records the address
  // only when the join succeeded. The join's verdict comes back unchanged.
  kit::Task<orbelan::net::GrpcInitErrorType> initGrpcClient(std::string address, bool checkVersion);

  // The account a flow is for, as typed: one of them is given.
  struct Account {
    std::optional<std::string> email;
    std::optional<Phone> phone;
    std::optional<std::string> username;
  };
  kit::Task<ApiResult<LoginRepository::FlowInitResult>> flowInit(CredentialMethod method, Account account = {});
  kit::Task<ApiResult<FlowChallengeResult>> flowChallenge(std::string flowToken,
                                                          std::optional<MfaMethod> mfaMethod = {});
  // Sends the stored sign-up attribution (or the installation's platform) along and
  // forgets it once the flow is authenticated.
  kit::Task<ApiResult<FlowResult>> flowVerify(std::string flowToken, std::string invitationCode,
                                              login::FlowCredentials credentials = {});
  kit::Task<ApiResult<FlowResult>> flowResume();
  kit::Task<ApiResult<FlowResult>> flowMfaVerify(std::string code, std::string flowToken);
  kit::Task<ApiResult<FlowMfaSetupInitResult>> flowMfaSetupInitiate(std::string flowToken, MfaMethod method,
                                                                    std::optional<std::string> email = {},
                                                                    std::optional<Phone> phone = {});
  kit::Task<ApiResult<FlowResult>> flowMfaSetupConfirm(std::string code, std::string flowToken);

  kit::Task<ApiResult<LoginRepository::PasswordFlowInitResult>> passwordFlowInit(
      std::optional<std::string> accountId, Account account = {}, neterrors::CallContext context = {});
  kit::Task<ApiResult<Code>> passwordFlowSendCode(std::string flowToken, std::int64_t method);
  kit::Task<ApiResult<LoginRepository::Empty>> passwordFlowVerify(std::string flowToken,
                                                                  std::optional<std::string> code = {},
                                                                  std::optional<std::string> oldPassword = {},
                                                                  neterrors::CallContext context = {});
  kit::Task<ApiResult<LoginRepository::Empty>> passwordFlowComplete(std::string flowToken, std::string newPassword,
                                                                    neterrors::CallContext context = {});

  // The send itself, then the verdict: a refused send becomes a failure with the
  // verdict's text as message and reason.
  kit::Task<ApiResult<Code>> authSendCodeToEmail(std::string email);
  kit::Task<ApiResult<Code>> authSendCodeToPhone(std::string countryCode, std::string number);

  // The text to show for a refused send; none when the code went out.
  std::optional<QString> interpretPasswordCodeResult(const Code& reply, bool isPhone) const;
  std::optional<QString> interpretLoginChallengeResult(const FlowChallengeResult& reply, bool isPhone) const;
  std::optional<QString> interpretMfaSetupCodeResult(const FlowMfaSetupInitResult& reply, bool isPhone) const;

  // Seconds until a new code may be requested.
  static std::int64_t resendWaitFromCode(const Code& reply);
  static std::int64_t resendWaitFromChallenge(const FlowChallengeResult& reply);
  static std::int64_t resendWaitFromMfaSetupInit(const FlowMfaSetupInitResult& reply);
  static std::optional<QString> longWaitCodeSentMessage(std::int64_t seconds);

  // The manager's country codes, ordered for the language; always a success.
  ApiResult<CountryCodeList> getCountryCodes() const;
  static std::optional<CountryCodeEntity> findDefaultCountry(const CountryCodeList& list);
  static QString defaultIsoCode();
  static QString defaultDialCode();

 private:
  ApiResult<Code> judgeSend(ApiResult<Code> sent, const QString& apiName, CodeChannel channel) const;
  // Shows the test code and logs an unknown number; the failure text, if any.
  std::optional<QString> applyVerdict(const CodeSendReply& reply, CodeChannel channel,
                                      const std::optional<QString>& unknownLabel) const;

  LoginServiceDeps deps_;
};

}  // namespace app
