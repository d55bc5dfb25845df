/*
 * Turns an identifier into a recovery session by asking the login service and judging its answer.
 * The result tells two failures apart: apiError when there is no service or the call fails, and
 * noRecovery when the manager answers but offers no way to receive a code.
 */
#include "app/shared/modules/forgot_password/forgot_password_session.h"

#include "app/kit/locator.h"
#include "app/shared/net/login/login_service.h"

namespace app {

namespace pb = manager::v25::client;

bool isPasswordCodeChannel(std::int64_t method) {
  return method == kPasswordFlowEmail || method == kPasswordFlowPhone;
}

std::vector<pb::Auth::PasswordFlowMethod> PasswordFlowSession::codeChannels() const {
  std::vector<pb::Auth::PasswordFlowMethod> out;
  for (const auto& method : methods) {
    if (isPasswordCodeChannel(method.method())) out.push_back(method);
  }
  return out;
}

// Starts from noRecovery, so each early return carries that status and no session.
PasswordFlowInitResult judgePasswordFlowInit(const pb::Auth::PasswordFlowInitResult& answer) {
  PasswordFlowInitResult result;
  result.status = PasswordFlowInitStatus::noRecovery;
  if (answer.state() != 1 || answer.flowtoken().empty()) return result;
  PasswordFlowSession session;
  session.flowToken = QString::fromStdString(answer.flowtoken());
  // The full list is kept and codeChannels() filters it on demand. Methods 1, 2 and 3 give the
  // channels 2 and 3; method 1 alone gives none and ends as noRecovery.
  session.methods.assign(answer.methods().begin(), answer.methods().end());
  if (session.codeChannels().empty()) return result;
  result.status = PasswordFlowInitStatus::success;
  result.session = std::move(session);
  return result;
}

kit::Task<PasswordFlowInitResult> requestPasswordFlowSession(PasswordFlowIdentifier identifier,
                                                             LoginService* service, neterrors::CallContext context) {
  // Keeps a located service alive across the co_await. A service passed in as a raw pointer must
  // be kept alive by the caller until the task ends.
  std::shared_ptr<LoginService> located;
  if (service == nullptr) {
    located = kit::Locator::instance().find<LoginService>();
    service = located.get();
  }
  if (service == nullptr) co_return PasswordFlowInitResult{};
  LoginService::Account account;
  account.email = std::move(identifier.email);
  account.phone = std::move(identifier.phone);
  account.username = std::move(identifier.username);
  const auto answer = co_await service->passwordFlowInit(std::move(identifier.accountId), std::move(account),
                                                           std::move(context));
  if (!answer.isSuccess || !answer.data) co_return PasswordFlowInitResult{};
  co_return judgePasswordFlowInit(*answer.data);
}

}  // namespace app
