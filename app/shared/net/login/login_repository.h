/*
 * Offers one method per manager call of the login flows and shortens the protobuf result types to
 * aliases that callers such as LoginService share. Apart from the two flow inits, authFlowResume
 * and the two direct code sends, the methods take a flow token; the class declares no field for
 * one, so the caller carries it from step to step. The private call template gives the common
 * shape: a call spec, a client method and its request go in, a typed ApiResult comes out.
 */
#pragma once

// The manager calls of sign-in, password reset and change, and code sending. Each
// operation builds its request, runs it through apiCall with its API name and call
// options, and yields an ApiResult; none throws.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/login/login_calls.h"
#include "app/shared/net/login/login_requests.h"
#include "app/shared/net/repository/base_repository.h"

namespace app {

class LoginRepository : public BaseRepository {
 public:
  using BaseRepository::BaseRepository;

  using FlowInitResult = manager::v25::client::Auth::FlowInitResult;
  using FlowChallengeResult = manager::v25::client::Auth::FlowChallengeResult;
  using FlowResult = manager::v25::client::Auth::FlowResult;
  using FlowMfaSetupInitResult = manager::v25::client::Auth::FlowMfaSetupInitResult;
  using PasswordFlowInitResult = manager::v25::client::Auth::PasswordFlowInitResult;
  using Code = manager::v25::client::Auth::Code;
  using Empty = manager::v25::client::Empty;
  using Phone = manager::v25::client::Auth::Phone;
  using MfaMethod = manager::v25::client::Auth::MfaMethod;

  // The fields' method starts as CREDENTIAL_UNSPECIFIED, so the caller has to set it as well as
  // the account.
  kit::Task<ApiResult<FlowInitResult>> authFlowInit(login::FlowInitFields fields);
  kit::Task<ApiResult<FlowChallengeResult>> authFlowGetChallenge(std::string flowToken,
                                                                 std::optional<MfaMethod> mfaMethod = {});
  // The attribution comes from the caller: LoginService::flowVerify reads it from storage before
  // each call.
  kit::Task<ApiResult<FlowResult>> authFlowVerify(std::string flowToken, std::string invitationCode,
                                                  login::FlowCredentials credentials,
                                                  std::optional<RegistrationAttribution> attribution = {});
  // Takes no token, yet yields the same FlowResult as a verify step, so callers can treat both
  // outcomes alike.
  kit::Task<ApiResult<FlowResult>> authFlowResume();
  // Code first, token second, unlike the password-flow calls; both are strings, so a swapped pair
  // still compiles.
  kit::Task<ApiResult<FlowResult>> authFlowMfaVerify(std::string code, std::string flowToken);
  kit::Task<ApiResult<FlowMfaSetupInitResult>> authFlowMfaSetupInitiate(std::string flowToken, MfaMethod method,
                                                                        std::optional<Phone> phone = {},
                                                                        std::optional<std::string> email = {});
  kit::Task<ApiResult<FlowResult>> authFlowMfaSetupConfirm(std::string code, std::string flowToken);
  // The password-flow calls take the caller's error context (the account dialog's toast identifier).
  kit::Task<ApiResult<PasswordFlowInitResult>> authPasswordFlowInit(login::PasswordFlowAccount account,
                                                                    neterrors::CallContext context = {});
  kit::Task<ApiResult<Code>> authPasswordFlowSendCode(std::string flowToken, std::int64_t method);
  // To give only the old password, pass an empty optional for the code, as the two share one type
  // and are told apart by position.
  kit::Task<ApiResult<Empty>> authPasswordFlowVerify(std::string flowToken, std::optional<std::string> code = {},
                                                     std::optional<std::string> oldPassword = {},
                                                     neterrors::CallContext context = {});
  kit::Task<ApiResult<Empty>> authPasswordFlowComplete(std::string flowToken, std::string newPassword,
                                                       neterrors::CallContext context = {});
  // A successful result may still carry a refused send; LoginService::judgeSend reads the reply to
  // find out.
  kit::Task<ApiResult<Code>> authSendCodeToEmail(std::string email);
  kit::Task<ApiResult<Code>> authSendCodeToPhone(std::string countryCode, std::string number);

 private:
  // Req is deduced from both the method and the request, so a request of another call's type does
  // not compile.
  template <class Req, class Resp>
  kit::Task<ApiResult<Resp>> call(login::LoginCall spec, AsyncUnaryMethod<Req, Resp> method, Req request,
                                  neterrors::CallContext context = {});
};

}  // namespace app
