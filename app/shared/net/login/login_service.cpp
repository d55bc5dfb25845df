/*
 * Sits between the login screens and LoginRepository: it gathers what a call needs, runs it and
 * interprets the answer. Flow steps go to the repository with the caller's token, and those that
 * can finish a sign-in also clear the stored attribution. Replies to code sends are brought into
 * one CodeSendReply form, judged by judgeCodeSend and turned into a failure text or none by
 * applyVerdict. The coroutine methods use deps_ after suspending in several places, so the service
 * must outlive the tasks it returns. The manager must have been joined through initGrpcClient
 * before its address is recorded.
 */
#include "app/shared/net/login/login_service.h"

#include <exception>
#include <string_view>
#include <utility>

#include "app/kit/locator.h"
#include "app/shared/common/country_code/country_code_sorter.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/registration_attribution_storage.h"
#include "app/shared/common/ui/dialogs/test_code_dialog.h"
#include "app/shared/models/manager_config/manager_config.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/grpc_client/grpc_client.h"
#include "app/shared/net/login/code_send_wait.h"
#include "app/shared/net/login/default_country.h"
#include "app/shared/net/login/login_texts.h"

namespace app {

namespace pb = manager::v25::client;
using orbelan::net::GrpcInitErrorType;

namespace {

void showTestCodeDialog(const QString& code) {
  // Shown without waiting for it to close; the coroutine frame ends with the dialog.
  auto shown = appui::TestCodeDialog::show(code);
}

// A finished sign-in uses up the sign-up attribution; any other outcome keeps it.
void forgetAttributionWhenAuthenticated(const ApiResult<pb::Auth::FlowResult>& result) {
  // All three tests are needed: a successful answer may lack data or stand at another state, such
  // as a further step. The attribution then stays stored until a later step reaches the
  // authenticated state.
  if (result.isSuccess && result.data && result.data->state() == pb::Auth::LOGIN_FLOW_AUTHENTICATED) {
    RegistrationAttributionStorage::clear();
  }
}

CodeChannel channelOf(bool isPhone) { return isPhone ? CodeChannel::phone : CodeChannel::email; }

}  // namespace

// Filling in showTestCode here lets applyVerdict call it without a check; an empty std::function
// would throw. The other dependencies are kept as given, and the client, repository and manager
// pointers are used unchecked, so they must be set.
LoginService::LoginService(LoginServiceDeps deps) : deps_(std::move(deps)) {
  if (!deps_.showTestCode) {
    deps_.showTestCode = showTestCodeDialog;
  }
}

// A seam that is already set wins over the locator, which lets a caller replace single
// collaborators. An unset deviceInfo stays unset, and an unset showTestCode is left to the
// constructor.
std::shared_ptr<LoginService> LoginService::fromLocator(LoginServiceDeps seams) {
  kit::Locator& locator = kit::Locator::instance();
  if (!seams.grpcClient) seams.grpcClient = locator.find<orbelan::net::GrpcClient>();
  if (!seams.repository) seams.repository = locator.find<LoginRepository>();
  if (!seams.yarvManager) seams.yarvManager = locator.find<YarvManager>();
  if (!seams.managerCountryCodes) {
    // Looks the configuration up on each call instead of once here, so a ManagerConfig registered
    // or updated later is still seen. Without one the list is empty.
    seams.managerCountryCodes = [] {
      const ManagerConfig* config = ManagerConfig::instance();
      return config ? config->countryCodes.value() : CountryCodeList{};
    };
  }
  return std::make_shared<LoginService>(std::move(seams));
}

kit::Task<GrpcInitErrorType> LoginService::initGrpcClient(std::string address, bool checkVersion) {
  // Checked before the shutdown below, so an empty address leaves a live connection untouched.
  if (address.empty()) {
    co_return GrpcInitErrorType::addressEmpty;
  }
  orbelan::net::GrpcClient& client = *deps_.grpcClient;
  if (client.isConnected()) {
    // An exception from the shutdown, of whatever type, does not stop the new join. Only a
    // standard exception whose text contains "Late" is logged; the match is case-sensitive.
    try {
      auto closing = client.shutdown();
      co_await closing;
    } catch (const std::exception& error) {
      if (std::string_view(error.what()).find("Late") != std::string_view::npos) {
        logUtil().info(QStringLiteral("joinLastJoinedManager: No grpc connection is active"));
      }
    } catch (...) {
    }
  }
  // The old channel has been shut down by now and is not restored here if this join fails.
  auto joining = client.initializeGrpcFromAddress(address, checkVersion);
  const GrpcInitErrorType result = co_await joining;
  if (result == GrpcInitErrorType::success) {
    deps_.yarvManager->joinManager(QString::fromStdString(address));
  }
  co_return result;
}

kit::Task<ApiResult<LoginRepository::FlowInitResult>> LoginService::flowInit(CredentialMethod method,
                                                                            Account account) {
  login::FlowInitFields fields;
  // The description is awaited before the request is sent, so a slow device lookup delays the
  // start of the flow.
  if (deps_.deviceInfo) {
    auto describing = deps_.deviceInfo();
    fields.deviceInfo = co_await describing;
  }
  fields.method = method;
  fields.username = std::move(account.username);
  fields.phone = std::move(account.phone);
  fields.email = std::move(account.email);
  // By now the account's parts have been moved into fields, and account must not be read again.
  auto calling = deps_.repository->authFlowInit(std::move(fields));
  co_return co_await calling;
}

// Not a coroutine: it hands back the repository's own task, as nothing has to be done with the
// answer here. The password-flow methods below do the same.
kit::Task<ApiResult<pb::Auth::FlowChallengeResult>> LoginService::flowChallenge(std::string flowToken,
                                                                                std::optional<MfaMethod> mfaMethod) {
  return deps_.repository->authFlowGetChallenge(std::move(flowToken), mfaMethod);
}

kit::Task<ApiResult<pb::Auth::FlowResult>> LoginService::flowVerify(std::string flowToken, std::string invitationCode,
                                                                    login::FlowCredentials credentials) {
  // Read afresh for each attempt, so a retry after a wrong password sends the attribution again as
  // long as it is still stored.
  const std::optional<RegistrationAttribution> attribution = RegistrationAttributionStorage::readForRegistration();
  auto calling = deps_.repository->authFlowVerify(std::move(flowToken), std::move(invitationCode),
                                                  std::move(credentials), attribution);
  ApiResult<pb::Auth::FlowResult> result = co_await calling;
  // Has to follow the await, because the state in the answer decides whether the attribution may
  // go.
  forgetAttributionWhenAuthenticated(result);
  co_return result;
}

// A resumed flow may already be authenticated, so its answer gets the same attribution check as a
// verify step.
kit::Task<ApiResult<pb::Auth::FlowResult>> LoginService::flowResume() {
  auto calling = deps_.repository->authFlowResume();
  ApiResult<pb::Auth::FlowResult> result = co_await calling;
  forgetAttributionWhenAuthenticated(result);
  co_return result;
}

// Sends no attribution itself, but may be the step that completes the sign-in after flowVerify
// stopped short of it, so the clearing is repeated here and in flowMfaSetupConfirm.
kit::Task<ApiResult<pb::Auth::FlowResult>> LoginService::flowMfaVerify(std::string code, std::string flowToken) {
  auto calling = deps_.repository->authFlowMfaVerify(std::move(code), std::move(flowToken));
  ApiResult<pb::Auth::FlowResult> result = co_await calling;
  forgetAttributionWhenAuthenticated(result);
  co_return result;
}

kit::Task<ApiResult<pb::Auth::FlowMfaSetupInitResult>> LoginService::flowMfaSetupInitiate(
    std::string flowToken, MfaMethod method, std::optional<std::string> email, std::optional<Phone> phone) {
  // The repository takes the phone before the email, the reverse of this method's own parameters.
  return deps_.repository->authFlowMfaSetupInitiate(std::move(flowToken), method, std::move(phone), std::move(email));
}

kit::Task<ApiResult<pb::Auth::FlowResult>> LoginService::flowMfaSetupConfirm(std::string code,
                                                                             std::string flowToken) {
  auto calling = deps_.repository->authFlowMfaSetupConfirm(std::move(code), std::move(flowToken));
  ApiResult<pb::Auth::FlowResult> result = co_await calling;
  forgetAttributionWhenAuthenticated(result);
  co_return result;
}

kit::Task<ApiResult<LoginRepository::PasswordFlowInitResult>> LoginService::passwordFlowInit(
    std::optional<std::string> accountId, Account account, neterrors::CallContext context) {
  // Account has no account id, so the id travels as a separate parameter and is joined with the
  // typed account here.
  login::PasswordFlowAccount fields;
  fields.accountId = std::move(accountId);
  fields.username = std::move(account.username);
  fields.email = std::move(account.email);
  fields.phone = std::move(account.phone);
  return deps_.repository->authPasswordFlowInit(std::move(fields), std::move(context));
}

kit::Task<ApiResult<pb::Auth::Code>> LoginService::passwordFlowSendCode(std::string flowToken, std::int64_t method) {
  return deps_.repository->authPasswordFlowSendCode(std::move(flowToken), method);
}

kit::Task<ApiResult<pb::Empty>> LoginService::passwordFlowVerify(std::string flowToken,
                                                                 std::optional<std::string> code,
                                                                 std::optional<std::string> oldPassword,
                                                                 neterrors::CallContext context) {
  return deps_.repository->authPasswordFlowVerify(std::move(flowToken), std::move(code), std::move(oldPassword),
                                                  std::move(context));
}

kit::Task<ApiResult<pb::Empty>> LoginService::passwordFlowComplete(std::string flowToken, std::string newPassword,
                                                                   neterrors::CallContext context) {
  return deps_.repository->authPasswordFlowComplete(std::move(flowToken), std::move(newPassword), std::move(context));
}

kit::Task<ApiResult<pb::Auth::Code>> LoginService::authSendCodeToEmail(std::string email) {
  auto sending = deps_.repository->authSendCodeToEmail(std::move(email));
  ApiResult<pb::Auth::Code> sent = co_await sending;
  // judgeSend runs after the await and reads deps_, so the service must still exist when the
  // answer arrives.
  co_return judgeSend(std::move(sent), QStringLiteral("authSendCodeToEmail"), CodeChannel::email);
}

kit::Task<ApiResult<pb::Auth::Code>> LoginService::authSendCodeToPhone(std::string countryCode, std::string number) {
  auto sending = deps_.repository->authSendCodeToPhone(std::move(countryCode), std::move(number));
  ApiResult<pb::Auth::Code> sent = co_await sending;
  co_return judgeSend(std::move(sent), QStringLiteral("authSendCodeToPhone"), CodeChannel::phone);
}

// Turns a call that went through but whose send was refused into a failure, so callers need to
// test only isSuccess. The text fills both failure arguments, and the original reply is dropped in
// that case.
ApiResult<pb::Auth::Code> LoginService::judgeSend(ApiResult<pb::Auth::Code> sent, const QString& apiName,
                                                  CodeChannel channel) const {
  // A failed call or one without data has no reply to judge, so it goes back unchanged and keeps
  // its own error.
  if (!sent.isSuccess || !sent.data) {
    return sent;
  }
  const std::optional<QString> failure = applyVerdict(codeSendReplyOf(*sent.data), channel, apiName);
  if (failure) {
    return ApiResult<pb::Auth::Code>::failure(*failure, *failure);
  }
  return sent;
}

// The one place where a verdict has side effects: each call may open the test-code dialog again,
// so interpret a reply once. Without an unknownLabel an unrecognised result is not logged, though
// its failure text, if the verdict has one, is still returned.
std::optional<QString> LoginService::applyVerdict(const CodeSendReply& reply, CodeChannel channel,
                                                  const std::optional<QString>& unknownLabel) const {
  const CodeSendVerdict verdict = judgeCodeSend(reply, channel);
  if (verdict.testCode) {
    deps_.showTestCode(*verdict.testCode);
  }
  // With the label "login challenge" and an unrecognised result of 9, the log reads "unknown login
  // challenge result: 9".
  if (verdict.outcome == CodeSendOutcome::unrecognised && unknownLabel) {
    logUtil().error(QStringLiteral("unknown ") + *unknownLabel + QStringLiteral(" result: ") +
                    QString::number(reply.result));
  }
  return verdict.failureText;
}

// For replies of passwordFlowSendCode, which returns them unjudged; the caller has to pass them
// here to learn of a refusal.
std::optional<QString> LoginService::interpretPasswordCodeResult(const Code& reply, bool isPhone) const {
  return applyVerdict(codeSendReplyOf(reply), channelOf(isPhone), QStringLiteral("passwordFlowSendCode"));
}

std::optional<QString> LoginService::interpretLoginChallengeResult(const FlowChallengeResult& reply,
                                                                   bool isPhone) const {
  return applyVerdict(codeSendReplyOf(reply), channelOf(isPhone), QStringLiteral("login challenge"));
}

std::optional<QString> LoginService::interpretMfaSetupCodeResult(const FlowMfaSetupInitResult& reply,
                                                                 bool isPhone) const {
  // No label is given, so an unrecognised result of an MFA setup is not logged, unlike the two
  // methods above.
  return applyVerdict(codeSendReplyOf(reply), channelOf(isPhone), std::nullopt);
}

// The three wait methods differ only in the message type they accept; codeSendReplyOf reduces each
// to the same next value, which resendWaitSeconds turns into seconds. None of them judges the
// reply or shows a dialog.
std::int64_t LoginService::resendWaitFromCode(const Code& reply) {
  return resendWaitSeconds(codeSendReplyOf(reply).next);
}

std::int64_t LoginService::resendWaitFromChallenge(const FlowChallengeResult& reply) {
  return resendWaitSeconds(codeSendReplyOf(reply).next);
}

std::int64_t LoginService::resendWaitFromMfaSetupInit(const FlowMfaSetupInitResult& reply) {
  return resendWaitSeconds(codeSendReplyOf(reply).next);
}

std::optional<QString> LoginService::longWaitCodeSentMessage(std::int64_t seconds) {
  // The app:: prefix is required here and in the default-country methods below: without it the
  // name would find this member first and the call would recurse.
  return app::longWaitCodeSentMessage(seconds);
}

ApiResult<CountryCodeList> LoginService::getCountryCodes() const {
  // A service built directly may have no country-code source; the list is then empty and the
  // result still a success.
  CountryCodeList codes = deps_.managerCountryCodes ? deps_.managerCountryCodes() : CountryCodeList{};
  return ApiResult<CountryCodeList>::success(CountryCodeSorter::sortByLanguage(codes));
}

std::optional<CountryCodeEntity> LoginService::findDefaultCountry(const CountryCodeList& list) {
  return app::findDefaultCountry(list);
}

QString LoginService::defaultIsoCode() { return app::defaultIsoCode(); }

QString LoginService::defaultDialCode() { return app::defaultDialCode(); }

}  // namespace app
