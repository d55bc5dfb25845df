/*
 * Sends the sign-in, password and code requests to the manager. Each public method pairs a
 * LoginCall spec with its RPC and a request built by a login::make function, then hands them to
 * call(), which runs them through apiCall and settles the received message. The spec alone decides
 * time limit, authorization, log hiding and repeat rule, so those are changed in the table and not
 * here.
 */
#include "app/shared/net/login/login_repository.h"

#include <memory>
#include <utility>

#include "app/shared/net/received_message.h"

namespace app {

namespace pb = manager::v25::client;

// Req and Resp are deduced from the RPC method, and the request must be exactly its Req type. The
// parameters are taken by value because this is a coroutine: the public methods return its task at
// once, and their own arguments are gone by the time it resumes.
template <class Req, class Resp>
kit::Task<ApiResult<Resp>> LoginRepository::call(login::LoginCall spec, AsyncUnaryMethod<Req, Resp> method,
                                                  Req request, neterrors::CallContext context) {
  // One immutable request serves both the attempts and options.params, and the shared pointer
  // keeps it alive as long as either needs it. Being const, it cannot be moved from, so a retry
  // sends the same content as the first attempt.
  auto sent = std::make_shared<const Req>(std::move(request));
  // The options are built in each attempt: a retry after a refresh carries the new token.
  StubCall<Resp> stubCall = [method, sent, timeout = spec.timeout,
                             withAuth = spec.withAuthorization](std::shared_ptr<YarvStub> stub) {
    return callUnary<Req, Resp>(std::move(stub), method, *sent, timeOuteOptions(timeout, withAuth));
  };
  ApiCallOptions options;
  options.hiddenParams = spec.hiddenParams;
  options.params = sent;
  // For calls marked true, such as sending a code, a repeat after an unclear failure could send a
  // second code or spend a one-time credential twice.
  options.repeatHasEffect = spec.repeatHasEffect;
  options.context = std::move(context);
  // The name is passed with its length because a string_view need not end in a null character.
  auto running = apiCall<Resp>(std::move(stubCall), QString::fromUtf8(spec.apiName.data(), spec.apiName.size()),
                               std::move(options));
  ApiResult<Resp> result = co_await running;
  // A failed call has no data to settle, and its result is returned as it came.
  if (result.data) {
    // Only the fields and enum numbers this client defines are kept.
    net::settleReceived(*result.data);
  }
  co_return result;
}

kit::Task<ApiResult<pb::Auth::FlowInitResult>> LoginRepository::authFlowInit(login::FlowInitFields fields) {
  return call(login::kAuthFlowInit, &YarvAsync::AuthFlowInit, login::makeFlowInitReq(fields));
}

// Marked repeatHasEffect, unlike authFlowInit: asking again for a challenge may send another code.
kit::Task<ApiResult<pb::Auth::FlowChallengeResult>> LoginRepository::authFlowGetChallenge(
    std::string flowToken, std::optional<MfaMethod> mfaMethod) {
  return call(login::kAuthFlowGetChallenge, &YarvAsync::AuthFlowGetChallenge,
              login::makeFlowChallengeReq(flowToken, mfaMethod));
}

kit::Task<ApiResult<pb::Auth::FlowResult>> LoginRepository::authFlowVerify(
    std::string flowToken, std::string invitationCode, login::FlowCredentials credentials,
    std::optional<RegistrationAttribution> attribution) {
  return call(login::kAuthFlowVerify, &YarvAsync::AuthFlowVerify,
              login::makeFlowVerifyReq(flowToken, invitationCode, credentials, attribution));
}

// The request is empty and this is the one login call whose spec sends the access token, so the
// stored session is all that identifies the user.
kit::Task<ApiResult<pb::Auth::FlowResult>> LoginRepository::authFlowResume() {
  return call(login::kAuthFlowResume, &YarvAsync::AuthFlowResume, pb::Empty());
}

// Shares makeFlowMfaReq with authFlowMfaSetupConfirm; only the spec and the RPC tell the two
// apart.
kit::Task<ApiResult<pb::Auth::FlowResult>> LoginRepository::authFlowMfaVerify(std::string code,
                                                                               std::string flowToken) {
  return call(login::kAuthFlowMfaVerify, &YarvAsync::AuthFlowMfaVerify, login::makeFlowMfaReq(code, flowToken));
}

kit::Task<ApiResult<pb::Auth::FlowMfaSetupInitResult>> LoginRepository::authFlowMfaSetupInitiate(
    std::string flowToken, MfaMethod method, std::optional<Phone> phone, std::optional<std::string> email) {
  return call(login::kAuthFlowMfaSetupInitiate, &YarvAsync::AuthFlowMfaSetupInitiate,
              login::makeFlowMfaSetupInitReq(flowToken, method, phone, email));
}

kit::Task<ApiResult<pb::Auth::FlowResult>> LoginRepository::authFlowMfaSetupConfirm(std::string code,
                                                                                     std::string flowToken) {
  return call(login::kAuthFlowMfaSetupConfirm, &YarvAsync::AuthFlowMfaSetupConfirm,
              login::makeFlowMfaReq(code, flowToken));
}

// The one call here whose spec leaves hiddenParams false, so a secret added to this request would
// not be hidden from the call log. The context goes on to apiCall with the options; the methods
// without such a parameter use call()'s default.
kit::Task<ApiResult<pb::Auth::PasswordFlowInitResult>> LoginRepository::authPasswordFlowInit(
    login::PasswordFlowAccount account, neterrors::CallContext context) {
  return call(login::kAuthPasswordFlowInit, &YarvAsync::AuthPasswordFlowInit,
              login::makePasswordFlowInitReq(account), std::move(context));
}

kit::Task<ApiResult<pb::Auth::Code>> LoginRepository::authPasswordFlowSendCode(std::string flowToken,
                                                                               std::int64_t method) {
  return call(login::kAuthPasswordFlowSendCode, &YarvAsync::AuthPasswordFlowSendCode,
              login::makePasswordFlowSendCodeReq(flowToken, method));
}

// The reply is empty, so success shows only in the ApiResult. Code and old password are both
// optional and go to the request builder as given, with no check here that one is present.
kit::Task<ApiResult<pb::Empty>> LoginRepository::authPasswordFlowVerify(std::string flowToken,
                                                                        std::optional<std::string> code,
                                                                        std::optional<std::string> oldPassword,
                                                                        neterrors::CallContext context) {
  return call(login::kAuthPasswordFlowVerify, &YarvAsync::AuthPasswordFlowVerify,
              login::makePasswordFlowVerifyReq(flowToken, code, oldPassword), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> LoginRepository::authPasswordFlowComplete(std::string flowToken,
                                                                          std::string newPassword,
                                                                          neterrors::CallContext context) {
  return call(login::kAuthPasswordFlowComplete, &YarvAsync::AuthPasswordFlowComplete,
              login::makePasswordFlowCompleteReq(flowToken, newPassword), std::move(context));
}

// Both direct code sends allow 20 seconds, as authPasswordFlowSendCode does, where the other calls
// have 10. Their Auth::Code reply can be judged through codeSendReplyOf, which reads a missing
// result as sent.
kit::Task<ApiResult<pb::Auth::Code>> LoginRepository::authSendCodeToEmail(std::string email) {
  return call(login::kAuthSendCodeToEmail, &YarvAsync::AuthSendCodeToEmail, login::makeSendCodeEmail(email));
}

kit::Task<ApiResult<pb::Auth::Code>> LoginRepository::authSendCodeToPhone(std::string countryCode,
                                                                          std::string number) {
  return call(login::kAuthSendCodeToPhone, &YarvAsync::AuthSendCodeToPhone,
              login::makeSendCodePhone(countryCode, number));
}

}  // namespace app
