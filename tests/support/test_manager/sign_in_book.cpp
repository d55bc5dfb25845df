#include "tests/support/test_manager/sign_in_book.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "tests/support/test_manager/totp.h"

namespace testmanager {

namespace pb = manager::v25::client;

namespace {

// Wrong codes one attempt may send; the last of them ends the attempt, as a
// manager's guard against guessing.
constexpr int kWrongCodesPerAttempt = 5;

}  // namespace

struct SignInBook::Flow {
  pb::Auth::CredentialMethod method = pb::Auth::CREDENTIAL_UNSPECIFIED;
  std::string accountId;  // empty: nobody in the book (yet)
  std::string target;     // where a code goes
  std::string code;       // the last code sent on this flow
  std::string codeTarget;  // where that code went
  int wrongCodes = 0;
  bool mfaPending = false;
  std::string setupTarget;  // where the bind code went
  std::string setupCode;
  std::string setupSecret;
};

struct PasswordFlow {
  std::string accountId;
  std::string code;  // the last code sent on this flow
  std::string codeTarget;
  int wrongCodes = 0;
  bool verified = false;
};

struct SignInBook::State {
  std::mutex mutex;
  SessionModel* sessions = nullptr;
  std::vector<BookAccount> accounts;
  bool selfRegistration = true;
  std::deque<ChallengeScript> challenges;
  std::map<std::string, Flow> flows;
  std::map<std::string, PasswordFlow> passwordFlows;
  std::deque<ChallengeScript> passwordSends;
  std::vector<SentCode> sent;
  std::vector<TokenPair> issued;
  std::vector<std::string> violations;
  int nextFlow = 1;
  int nextCode = 0;
  std::string fixedCode;  // every code sent, when set
  // Targets whose fixed code an attempt ended by wrong codes spent: they get drawn codes.
  std::set<std::string> fixedCodeSpent;
  int nextAccount = 1;
  int nextSecret = 0;
  std::function<std::string(const std::string&)> qrImageMaker;
  std::map<std::string, std::string> setupSecrets;  // by account id

  BookAccount* findMutable(const std::string& accountId) {
    for (auto& account : accounts) {
      if (account.id == accountId) return &account;
    }
    return nullptr;
  }

  ChallengeScript nextScript() {
    ChallengeScript script;
    if (!challenges.empty()) {
      script = challenges.front();
      challenges.pop_front();
    }
    return script;
  }

  // The answer that asks for the account's second factor (or its enrolment).
  pb::Auth::FlowResult mfaStepResult(const BookAccount* account, MfaGate gate, const std::string& token) {
    pb::Auth::FlowResult result;
    result.set_flowtoken(token);
    if (gate == MfaGate::verify) {
      result.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
      const std::vector<pb::Auth::MfaMethod> methods =
          account != nullptr ? account->mfaMethods : std::vector<pb::Auth::MfaMethod>{pb::Auth::MFA_METHOD_TOTP};
      for (auto method : methods) {
        auto* info = result.add_availablemfamethods();
        info->set_method(method);
        if (account != nullptr && method == pb::Auth::MFA_METHOD_SMS) {
          info->set_maskedtarget(SignInBook::maskedPhone(account->phoneNumber));
          info->set_countrycode(account->phoneCountryCode);
        } else if (account != nullptr && method == pb::Auth::MFA_METHOD_EMAIL) {
          info->set_maskedtarget(SignInBook::maskedEmail(account->email));
        }
      }
    } else {
      result.set_state(pb::Auth::LOGIN_FLOW_MFA_SETUP);
      const BookAccount defaults;
      for (auto method : account != nullptr ? account->setupMethods : defaults.setupMethods) {
        result.add_availablesetupmethods(method);
      }
    }
    return result;
  }

  // A passed second factor: the gate opens and a new pair is issued.
  Reply authenticate(std::map<std::string, Flow>::iterator it) {
    const std::string accountId = it->second.accountId;
    // An enrolled account verifies from now on; a verifying one keeps verifying.
    if (BookAccount* account = findMutable(accountId); account != nullptr && account->mfaStep == MfaGate::setup) {
      account->mfaStep = MfaGate::verify;
      if (!account->totpSecret.empty()) account->mfaMethods = {pb::Auth::MFA_METHOD_TOTP};
    }
    sessions->setMfaGate(accountId, MfaGate::none);
    const TokenPair pair = sessions->issue(accountId);
    issued.push_back(pair);
    flows.erase(it);
    pb::Auth::FlowResult result;
    result.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
    result.mutable_token()->set_accesstoken(pair.accessToken);
    result.mutable_token()->set_refreshtoken(pair.refreshToken);
    return Reply::answer(result);
  }

  std::map<std::string, Flow>::iterator pendingFlow(const std::string& token) {
    auto it = flows.find(token);
    return it != flows.end() && it->second.mfaPending ? it : flows.end();
  }

  Reply resume(const RecordedCall& call) {
    const SessionVerdict verdict = sessions->checkAccess(call.authorization().value_or(""));
    if (!verdict.ok) return Reply::error(verdict.status, verdict.errorCode);
    const MfaGate gate = sessions->mfaGate(verdict.accountId);
    if (gate == MfaGate::none) {
      pb::Auth::FlowResult result;
      result.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
      return Reply::answer(result);
    }
    const std::string token = "resume-" + std::to_string(nextFlow++);
    Flow flow;
    flow.accountId = verdict.accountId;
    flow.mfaPending = true;
    flows[token] = flow;
    return Reply::answer(mfaStepResult(find(verdict.accountId), gate, token));
  }

  Reply mfaVerify(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowMfaReq>();
    auto it = pendingFlow(request.flowtoken());
    if (it == flows.end()) return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    const BookAccount* account = find(it->second.accountId);
    const bool byCode = !it->second.code.empty() && request.code() == it->second.code;
    const bool byTotp = account != nullptr && !account->totpSecret.empty() &&
                        totpMatches(account->totpSecret, request.code());
    if (!byCode && !byTotp) return wrongMfaCode(it, it->second.codeTarget);
    return authenticate(it);
  }

  // A wrong second-factor code: the attempt ends at the limit.
  Reply wrongMfaCode(std::map<std::string, Flow>::iterator it, const std::string& target) {
    if (++it->second.wrongCodes < kWrongCodesPerAttempt) {
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.verification.code_invalid");
    }
    spend(target);
    flows.erase(it);
    return Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.mfa.attempts_exhausted");
  }

  // The fixed code no longer goes to `target`.
  void spend(const std::string& target) {
    if (!fixedCode.empty() && !target.empty()) fixedCodeSpent.insert(target);
  }

  Reply setupInitiate(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowMfaSetupInitReq>();
    auto it = pendingFlow(request.flowtoken());
    if (it == flows.end()) return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    Flow& flow = it->second;
    pb::Auth::FlowMfaSetupInitResult result;
    if (request.method() == pb::Auth::MFA_METHOD_TOTP) {
      static const char* secrets[] = {"JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "KRSXG5CTMVRXEZLU"};
      flow.setupSecret = secrets[nextSecret++ % 4];
      setupSecrets[flow.accountId] = flow.setupSecret;
      const BookAccount* account = find(flow.accountId);
      const std::string label = account != nullptr && !account->email.empty() ? account->email : flow.accountId;
      result.set_totpissuer("Orbelan");
      result.set_totpsecret(flow.setupSecret);
      if (qrImageMaker) result.set_totpimage(qrImageMaker(otpauthAddress("Orbelan", label, flow.setupSecret)));
      return Reply::answer(result);
    }
    std::string target;
    if (request.method() == pb::Auth::MFA_METHOD_SMS && request.has_phone()) {
      target = phoneTarget(request.phone().countrycode(), request.phone().number());
    } else if (request.method() == pb::Auth::MFA_METHOD_EMAIL && !request.email().empty()) {
      target = emailTarget(request.email());
    } else {
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.mfa.method_invalid");
    }
    const ChallengeScript script = nextScript();
    result.set_result(script.result);
    result.set_next(script.next);
    if (script.result == 1 || script.result == 2) {
      flow.setupTarget = target;
      flow.setupCode = newCode(target);
      sent.push_back({target, flow.setupCode});
      if (script.returnCode) result.set_code(flow.setupCode);
    }
    return Reply::answer(result);
  }

  Reply setupConfirm(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowMfaReq>();
    auto it = pendingFlow(request.flowtoken());
    if (it == flows.end()) return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    Flow& flow = it->second;
    const bool byCode = !flow.setupCode.empty() && request.code() == flow.setupCode;
    const bool byTotp = !flow.setupSecret.empty() && totpMatches(flow.setupSecret, request.code());
    if (!byCode && !byTotp) return wrongMfaCode(it, flow.setupTarget);
    if (BookAccount* account = findMutable(flow.accountId); account != nullptr && byTotp) {
      account->totpSecret = flow.setupSecret;
    }
    return authenticate(it);
  }

  const BookAccount* find(const std::string& accountId) const {
    for (const auto& account : accounts) {
      if (account.id == accountId) return &account;
    }
    return nullptr;
  }


  static std::string maskEmail(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0) return "***";
    return email.substr(0, 1) + "***" + email.substr(at);
  }
  static std::string maskPhone(const std::string& number) {
    if (number.size() < 7) return "****";
    return number.substr(0, 3) + "****" + number.substr(number.size() - 4);
  }

  Reply passwordInit(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::PasswordFlowInitReq>();
    const BookAccount* found = nullptr;
    for (const auto& account : accounts) {
      const bool byId = !request.accountid().empty() && account.id == request.accountid();
      const bool byEmail = !request.email().empty() && !account.email.empty() &&
                           emailTarget(account.email) == emailTarget(request.email());
      const bool byPhone = request.has_phone() && !account.phoneNumber.empty() &&
                           account.phoneCountryCode == request.phone().countrycode() &&
                           account.phoneNumber == request.phone().number();
      const bool byName = !request.username().empty() && account.username == request.username();
      if (byId || byEmail || byPhone || byName) found = &account;
    }
    pb::Auth::PasswordFlowInitResult result;
    if (found == nullptr) return Reply::answer(result);  // state 0: nothing to recover
    const std::string token = "pwflow-" + std::to_string(nextFlow++);
    passwordFlows[token] = PasswordFlow{.accountId = found->id};
    result.set_state(1);
    result.set_flowtoken(token);
    if (!found->email.empty()) {
      auto* method = result.add_methods();
      method->set_method(2);
      method->set_maskedtarget(maskEmail(found->email));
    }
    if (!found->phoneNumber.empty()) {
      auto* method = result.add_methods();
      method->set_method(3);
      method->set_maskedtarget(maskPhone(found->phoneNumber));
      method->set_countrycode(found->phoneCountryCode);
    }
    // Method 1: the current password proves the account (changing it while signed in).
    if (!found->password.empty()) result.add_methods()->set_method(1);
    return Reply::answer(result);
  }

  Reply passwordSendCode(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::PasswordFlowSendCodeReq>();
    auto it = passwordFlows.find(request.flowtoken());
    if (it == passwordFlows.end()) {
      return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    }
    const BookAccount* account = find(it->second.accountId);
    std::string target;
    if (account != nullptr && request.method() == 2 && !account->email.empty()) target = emailTarget(account->email);
    if (account != nullptr && request.method() == 3 && !account->phoneNumber.empty()) {
      target = phoneTarget(account->phoneCountryCode, account->phoneNumber);
    }
    if (target.empty()) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.verification.method_invalid");
    ChallengeScript script;
    if (!passwordSends.empty()) {
      script = passwordSends.front();
      passwordSends.pop_front();
    }
    pb::Auth::Code result;
    result.set_result(script.result);
    result.set_next(script.next);
    if (script.result == 1 || script.result == 2) {
      it->second.code = newCode(target);
      it->second.codeTarget = target;
      sent.push_back({target, it->second.code});
      if (script.returnCode) result.set_code(it->second.code);
    }
    return Reply::answer(result);
  }

  Reply passwordVerify(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::PasswordFlowVerifyReq>();
    auto it = passwordFlows.find(request.flowtoken());
    if (it == passwordFlows.end()) {
      return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    }
    if (!request.oldpassword().empty()) {
      const BookAccount* account = find(it->second.accountId);
      if (account == nullptr || account->password.empty() || request.oldpassword() != account->password) {
        return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.password_wrong");
      }
    } else if (it->second.code.empty() || request.code() != it->second.code) {
      if (++it->second.wrongCodes < kWrongCodesPerAttempt) {
        return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.verification.code_invalid");
      }
      spend(it->second.codeTarget);
      passwordFlows.erase(it);
      return Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.verification.attempts_exhausted");
    }
    it->second.verified = true;
    return Reply::answer(pb::Empty());
  }

  Reply passwordComplete(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::PasswordFlowCompleteReq>();
    auto it = passwordFlows.find(request.flowtoken());
    if (it == passwordFlows.end() || !it->second.verified) {
      return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    }
    BookAccount* account = findMutable(it->second.accountId);
    if (account != nullptr) account->password = request.newpassword();
    passwordFlows.erase(it);
    return Reply::answer(pb::Empty());
  }

  std::string newCode(const std::string& target) {
    if (!fixedCode.empty()) {
      if (!fixedCodeSpent.contains(target)) return fixedCode;
      // Whoever guessed at the fixed code must not be able to foresee this one.
      std::random_device random;
      return std::to_string(100000 + std::uniform_int_distribution<int>(0, 899999)(random));
    }
    // Distinct six-digit codes, never starting with 0.
    const int value = 100000 + (271828 + 7919 * nextCode++) % 900000;
    return std::to_string(value);
  }

  bool refuseAuthorized(const RecordedCall& call, Reply* refusal) {
    if (!call.authorization()) return false;
    violations.push_back(call.rpc);
    *refusal = Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "test.book.authorization_sent");
    return true;
  }

  Reply init(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowInitReq>();
    Flow flow;
    flow.method = request.method();
    for (const auto& account : accounts) {
      const bool byEmail = !request.email().empty() && emailTarget(account.email) == emailTarget(request.email());
      const bool byPhone = request.has_phone() && !account.phoneNumber.empty() &&
                           account.phoneCountryCode == request.phone().countrycode() &&
                           account.phoneNumber == request.phone().number();
      const bool byName = !request.username().empty() && account.username == request.username();
      if (byEmail || byPhone || byName) flow.accountId = account.id;
    }
    if (!request.email().empty()) flow.target = emailTarget(request.email());
    if (request.has_phone()) flow.target = phoneTarget(request.phone().countrycode(), request.phone().number());
    const bool byCode =
        flow.method == pb::Auth::CREDENTIAL_EMAIL_CODE || flow.method == pb::Auth::CREDENTIAL_PHONE_CODE;
    if (byCode && flow.target.empty()) {
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.account.email_invalid");
    }
    if (byCode && flow.accountId.empty() && !selfRegistration) {
      return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.account.not_found");
    }
    const std::string token = "flow-" + std::to_string(nextFlow++);
    flows[token] = flow;
    pb::Auth::FlowInitResult result;
    result.set_state(byCode ? pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED : pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
    result.set_flowtoken(token);
    return Reply::answer(result);
  }

  Reply challenge(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowChallengeReq>();
    auto it = flows.find(request.flowtoken());
    if (it == flows.end()) return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    std::string target = it->second.target;
    if (it->second.mfaPending) {
      const BookAccount* account = find(it->second.accountId);
      if (request.mfamethod() == pb::Auth::MFA_METHOD_TOTP || account == nullptr) {
        pb::Auth::FlowChallengeResult result;
        result.set_result(1);
        return Reply::answer(result);
      }
      target = request.mfamethod() == pb::Auth::MFA_METHOD_SMS
                   ? phoneTarget(account->phoneCountryCode, account->phoneNumber)
                   : emailTarget(account->email);
    }
    const ChallengeScript script = nextScript();
    pb::Auth::FlowChallengeResult result;
    result.set_result(script.result);
    result.set_next(script.next);
    if (script.result == 1 || script.result == 2) {
      it->second.code = newCode(target);
      it->second.codeTarget = target;
      sent.push_back({target, it->second.code});
      if (script.returnCode) result.set_code(it->second.code);
    }
    return Reply::answer(result);
  }

  Reply verify(const RecordedCall& call) {
    Reply refusal = Reply::answerBytes({});
    if (refuseAuthorized(call, &refusal)) return refusal;
    const auto request = call.request<pb::Auth::FlowVerifyReq>();
    auto it = flows.find(request.flowtoken());
    if (it == flows.end()) return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.flow_token_invalid");
    Flow& flow = it->second;
    switch (flow.method) {
      case pb::Auth::CREDENTIAL_EMAIL_CODE:
      case pb::Auth::CREDENTIAL_PHONE_CODE:
        if (request.code().empty()) {
          return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.verification.code_required");
        }
        if (flow.code.empty() || request.code() != flow.code) {
          if (++flow.wrongCodes < kWrongCodesPerAttempt) {
            return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.verification.code_invalid");
          }
          spend(flow.codeTarget);
          flows.erase(it);
          return Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.verification.attempts_exhausted");
        }
        if (flow.accountId.empty()) {
          BookAccount created;
          created.id = "registered-" + std::to_string(nextAccount++);
          const auto bar = flow.target.find('|');
          if (bar == std::string::npos) {
            created.email = flow.target;
          } else {
            created.phoneCountryCode = flow.target.substr(0, bar);
            created.phoneNumber = flow.target.substr(bar + 1);
          }
          accounts.push_back(created);
          flow.accountId = created.id;
        }
        break;
      case pb::Auth::CREDENTIAL_EMAIL_PASSWORD:
      case pb::Auth::CREDENTIAL_PHONE_PASSWORD:
      case pb::Auth::CREDENTIAL_USERNAME_PASSWORD: {
        const BookAccount* account = find(flow.accountId);
        if (account == nullptr || account->password.empty() || account->password != request.password()) {
          return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.password_wrong");
        }
        break;
      }
      case pb::Auth::CREDENTIAL_GOOGLE:
      case pb::Auth::CREDENTIAL_APPLE: {
        const bool google = flow.method == pb::Auth::CREDENTIAL_GOOGLE;
        const std::string& token = google ? request.googleidtoken() : request.appleidtoken();
        flow.accountId.clear();
        for (const auto& account : accounts) {
          const std::string& known = google ? account.googleIdToken : account.appleIdToken;
          if (!token.empty() && known == token) flow.accountId = account.id;
        }
        if (flow.accountId.empty()) {
          return Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.oauth.token_invalid");
        }
        break;
      }
      default:
        return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.auth.login_method_not_allowed");
    }
    const BookAccount* account = find(flow.accountId);
    pb::Auth::FlowResult result;
    result.set_flowtoken(request.flowtoken());
    if (account != nullptr && account->mfaStep != MfaGate::none) {
      // The first factor's code is spent; only the second factor goes on.
      flow.mfaPending = true;
      flow.code.clear();
      flow.codeTarget.clear();
      flow.wrongCodes = 0;  // the second factor has its own tries
      return Reply::answer(mfaStepResult(account, account->mfaStep, request.flowtoken()));
    }
    const TokenPair pair = sessions->issue(flow.accountId);
    issued.push_back(pair);
    flows.erase(it);
    result.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
    result.clear_flowtoken();
    result.mutable_token()->set_accesstoken(pair.accessToken);
    result.mutable_token()->set_refreshtoken(pair.refreshToken);
    return Reply::answer(result);
  }
};

SignInBook::SignInBook(TestManager& manager) : manager_(manager), state_(std::make_shared<State>()) {
  state_->sessions = &manager.sessions();
  std::weak_ptr<State> weak = state_;
  auto bind = [weak](Reply (State::*answer)(const RecordedCall&)) {
    return [weak, answer](const RecordedCall& call) {
      auto state = weak.lock();
      if (!state) return Reply::answerBytes({});
      std::lock_guard lock(state->mutex);
      return ((*state).*answer)(call);
    };
  };
  manager_.setResponder("AuthFlowInit", bind(&State::init));
  manager_.setResponder("AuthFlowGetChallenge", bind(&State::challenge));
  manager_.setResponder("AuthFlowVerify", bind(&State::verify));
  manager_.setResponder("AuthFlowResume", bind(&State::resume));
  manager_.setResponder("AuthFlowMfaVerify", bind(&State::mfaVerify));
  manager_.setResponder("AuthFlowMfaSetupInitiate", bind(&State::setupInitiate));
  manager_.setResponder("AuthFlowMfaSetupConfirm", bind(&State::setupConfirm));

  manager_.setResponder("AuthPasswordFlowInit", bind(&State::passwordInit));
  manager_.setResponder("AuthPasswordFlowSendCode", bind(&State::passwordSendCode));
  manager_.setResponder("AuthPasswordFlowVerify", bind(&State::passwordVerify));
  manager_.setResponder("AuthPasswordFlowComplete", bind(&State::passwordComplete));
}

SignInBook::~SignInBook() {
  manager_.setResponder("AuthFlowInit", nullptr);
  manager_.setResponder("AuthFlowGetChallenge", nullptr);
  manager_.setResponder("AuthFlowVerify", nullptr);
  manager_.setResponder("AuthFlowResume", nullptr);
  manager_.setResponder("AuthFlowMfaVerify", nullptr);
  manager_.setResponder("AuthFlowMfaSetupInitiate", nullptr);
  manager_.setResponder("AuthFlowMfaSetupConfirm", nullptr);

  for (const char* rpc : {"AuthPasswordFlowInit", "AuthPasswordFlowSendCode", "AuthPasswordFlowVerify",
                          "AuthPasswordFlowComplete"}) {
    manager_.setResponder(rpc, nullptr);
  }
}

void SignInBook::addAccount(BookAccount account) {
  std::lock_guard lock(state_->mutex);
  state_->accounts.push_back(std::move(account));
}

bool SignInBook::changeAccount(const std::string& accountId, const std::function<void(BookAccount&)>& change) {
  std::lock_guard lock(state_->mutex);
  BookAccount* account = state_->findMutable(accountId);
  if (account == nullptr) return false;
  change(*account);
  return true;
}

std::optional<BookAccount> SignInBook::account(const std::string& accountId) const {
  std::lock_guard lock(state_->mutex);
  const BookAccount* account = state_->find(accountId);
  return account != nullptr ? std::optional<BookAccount>(*account) : std::nullopt;
}

void SignInBook::setSelfRegistration(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->selfRegistration = on;
}

void SignInBook::setFixedCode(std::string code) {
  std::lock_guard lock(state_->mutex);
  state_->fixedCode = std::move(code);
}

void SignInBook::queueChallenge(ChallengeScript script) {
  std::lock_guard lock(state_->mutex);
  state_->challenges.push_back(script);
}

void SignInBook::setQrImageMaker(std::function<std::string(const std::string&)> maker) {
  std::lock_guard lock(state_->mutex);
  state_->qrImageMaker = std::move(maker);
}

std::string SignInBook::setupSecret(const std::string& accountId) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->setupSecrets.find(accountId);
  return it == state_->setupSecrets.end() ? std::string() : it->second;
}

std::string SignInBook::maskedPhone(const std::string& number) { return number.substr(0, 3) + "****"; }
std::string SignInBook::maskedEmail(const std::string& email) { return email.substr(0, 1) + "***"; }

void SignInBook::queuePasswordSend(ChallengeScript script) {
  std::lock_guard lock(state_->mutex);
  state_->passwordSends.push_back(script);
}

std::optional<std::string> SignInBook::passwordOf(const std::string& accountId) const {
  std::lock_guard lock(state_->mutex);
  const BookAccount* account = state_->find(accountId);
  if (account == nullptr) return std::nullopt;
  return account->password;
}

std::string SignInBook::emailTarget(const std::string& email) {
  std::string lower = email;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::string SignInBook::phoneTarget(const std::string& countryCode, const std::string& number) {
  return countryCode + "|" + number;
}

std::vector<SentCode> SignInBook::sentCodes() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

std::optional<std::string> SignInBook::lastCode(const std::string& target) const {
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->sent.rbegin(); it != state_->sent.rend(); ++it) {
    if (it->target == target) return it->code;
  }
  return std::nullopt;
}

std::vector<TokenPair> SignInBook::issuedTokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

std::vector<std::string> SignInBook::authorizationViolations() const {
  std::lock_guard lock(state_->mutex);
  return state_->violations;
}

}  // namespace testmanager
