#pragma once

// The manager calls of the sign-in, password and code flows: RPC, API name (the
// name the call log and the error display key on), time limit, whether the access
// token goes along, and whether the call log hides request and reply.

#include <array>
#include <chrono>
#include <string_view>

namespace app::login {

struct LoginCall {
  std::string_view rpc;
  std::string_view apiName;
  std::chrono::milliseconds timeout;
  bool withAuthorization;
  bool hiddenParams;
  // Repeating it sends another code or spends a one-time credential: it is repeated
  // only after failures that show the request never left.
  bool repeatHasEffect;
};

using namespace std::chrono_literals;

inline constexpr LoginCall kAuthFlowInit{"AuthFlowInit", "authFlowInit", 10s, false, true, false};
inline constexpr LoginCall kAuthFlowGetChallenge{"AuthFlowGetChallenge", "authFlowGetChallenge", 10s, false, true, true};
inline constexpr LoginCall kAuthFlowVerify{"AuthFlowVerify", "authFlowVerify", 10s, false, true, true};
inline constexpr LoginCall kAuthFlowResume{"AuthFlowResume", "authFlowResume", 10s, true, true, false};
inline constexpr LoginCall kAuthFlowMfaVerify{"AuthFlowMfaVerify", "authFlowMfaVerify", 10s, false, true, true};
inline constexpr LoginCall kAuthFlowMfaSetupInitiate{"AuthFlowMfaSetupInitiate", "authFlowMfaSetupInitiate", 10s,
                                                     false, true, true};
inline constexpr LoginCall kAuthFlowMfaSetupConfirm{"AuthFlowMfaSetupConfirm", "authFlowMfaSetupConfirm", 10s, false,
                                                    true, true};
inline constexpr LoginCall kAuthPasswordFlowInit{"AuthPasswordFlowInit", "authPasswordFlowInit", 10s, false, false, false};
inline constexpr LoginCall kAuthPasswordFlowSendCode{"AuthPasswordFlowSendCode", "authPasswordFlowSendCode", 20s,
                                                     false, true, true};
inline constexpr LoginCall kAuthPasswordFlowVerify{"AuthPasswordFlowVerify", "authPasswordFlowVerify", 10s, false,
                                                   true, true};
inline constexpr LoginCall kAuthPasswordFlowComplete{"AuthPasswordFlowComplete", "authPasswordFlowComplete", 10s,
                                                     false, true, true};
inline constexpr LoginCall kAuthSendCodeToEmail{"AuthSendCodeToEmail", "authSendCodeToEmail", 20s, false, true, true};
inline constexpr LoginCall kAuthSendCodeToPhone{"AuthSendCodeToPhone", "authSendCodeToPhone", 20s, false, true, true};

inline constexpr std::array<LoginCall, 13> kLoginCalls{
    kAuthFlowInit,          kAuthFlowGetChallenge,     kAuthFlowVerify,          kAuthFlowResume,
    kAuthFlowMfaVerify,     kAuthFlowMfaSetupInitiate, kAuthFlowMfaSetupConfirm, kAuthPasswordFlowInit,
    kAuthPasswordFlowSendCode, kAuthPasswordFlowVerify, kAuthPasswordFlowComplete, kAuthSendCodeToEmail,
    kAuthSendCodeToPhone};

}  // namespace app::login
