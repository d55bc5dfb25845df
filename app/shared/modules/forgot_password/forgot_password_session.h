// A password recovery session: the manager's flow token and the channels that can
// receive a reset code, obtained before any code is sent.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/future.h"
#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/errors/call_context.h"

namespace app {

class LoginService;

inline constexpr std::int64_t kPasswordFlowEmail = 2;
inline constexpr std::int64_t kPasswordFlowPhone = 3;

bool isPasswordCodeChannel(std::int64_t method);

struct PasswordFlowSession {
  QString flowToken;
  std::vector<manager::v25::client::Auth::PasswordFlowMethod> methods;

  // The e-mail and phone channels, in the manager's order.
  std::vector<manager::v25::client::Auth::PasswordFlowMethod> codeChannels() const;
};

enum class PasswordFlowInitStatus { success, apiError, noRecovery };

struct PasswordFlowInitResult {
  PasswordFlowInitStatus status = PasswordFlowInitStatus::apiError;
  std::optional<PasswordFlowSession> session;  // only with success
};

// Exactly one identifier is given.
struct PasswordFlowIdentifier {
  std::optional<std::string> accountId;
  std::optional<std::string> email;
  std::optional<manager::v25::client::Auth::Phone> phone;
  std::optional<std::string> username;
};

// The verdict on the manager's answer: a session only with state 1, a flow token
// and at least one code channel.
PasswordFlowInitResult judgePasswordFlowInit(const manager::v25::client::Auth::PasswordFlowInitResult& answer);

// The located LoginService unless one is given.
kit::Task<PasswordFlowInitResult> requestPasswordFlowSession(PasswordFlowIdentifier identifier,
                                                             LoginService* service = nullptr,
                                                             neterrors::CallContext context = {});

}  // namespace app
