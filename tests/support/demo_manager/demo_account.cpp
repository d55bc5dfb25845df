/*
 * Keeps one account's state in memory and answers the manager calls that read or edit it.
 * installAccount seeds two copies: an Account shared by the handlers, which is what gets reported
 * back, and an entry in the sign-in book, which decides who gets in. Edits to the reported user
 * run through the change lambda, which applies them under the account lock and copies the result
 * into the book, so both stay in step. Handlers keep references to the manager and the book, so
 * both have to outlive any call still being served.
 */
#include "tests/support/demo_manager/demo_account.h"

#include <memory>
#include <mutex>

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/demo_manager/demo_images.h"
#include "tests/support/test_manager/totp.h"

namespace demo {

namespace pb = manager::v25::client;
using testmanager::BookAccount;
using testmanager::MfaGate;
using testmanager::RecordedCall;
using testmanager::Reply;

namespace {

constexpr const char* kCodeInvalid = "shared.auth.verification.code_invalid";

// Shared with the handlers through a shared_ptr, since they run after installAccount has returned.
// The mutex guards user; totpSecret and qrPng are set before the first handler is registered and
// not written again, so they are read without it.
struct Account {
  std::mutex mutex;
  pb::User::Info user;
  std::string totpSecret;
  std::string qrPng;
};

pb::User::Info initialUser() {
  // totp and mfaenabled are not set here, so they read false until the client binds an
  // authenticator or turns MFA on.
  pb::User::Info user;
  user.set_accountid(kAccountId);
  user.set_username(kUsername);
  user.set_displayname("Demo");
  user.set_email(kAccountEmail);
  user.mutable_phone()->set_countrycode(kPhoneCountryCode);
  user.mutable_phone()->set_number(kPhoneNumber);
  user.set_haspassword(true);
  user.set_createdat(1767225600);  // 2026-01-01
  user.mutable_access()->mutable_plan()->set_unlimited(true);
  user.set_allowrename(true);
  user.set_allowupdatemfa(true);
  user.set_allowupdatepassword(true);
  user.set_allowdelete(true);
  user.set_allowzerolog(true);
  return user;
}

// The second factors the account offers at sign-in: what it has bound.
std::vector<pb::Auth::MfaMethod> mfaMethods(const pb::User::Info& user) {
  // Worked out afresh on each change, so unbinding a factor drops it without further bookkeeping.
  // With email and phone bound but no authenticator, the result is email, then SMS.
  std::vector<pb::Auth::MfaMethod> methods;
  if (user.totp()) methods.push_back(pb::Auth::MFA_METHOD_TOTP);
  if (!user.email().empty()) methods.push_back(pb::Auth::MFA_METHOD_EMAIL);
  if (!user.phone().number().empty()) methods.push_back(pb::Auth::MFA_METHOD_SMS);
  return methods;
}

}  // namespace

void installAccount(testmanager::TestManager& manager, testmanager::SignInBook& book, const Secrets& secrets) {
  // Filled from the same constants as initialUser, so the book and the reported user agree before
  // the first change.
  BookAccount booked;
  booked.id = kAccountId;
  booked.email = kAccountEmail;
  booked.phoneCountryCode = kPhoneCountryCode;
  booked.phoneNumber = kPhoneNumber;
  booked.username = kUsername;
  booked.password = secrets.password;
  book.addAccount(booked);
  book.setSelfRegistration(false);
  book.setFixedCode(secrets.signInCode);

  auto account = std::make_shared<Account>();
  account->user = initialUser();
  account->totpSecret = secrets.totpSecret;
  // The secret stays the same for the whole run, so the picture is made once and reused.
  account->qrPng = qrPng(testmanager::otpauthAddress(kTotpIssuer, kAccountEmail, secrets.totpSecret));

  // Changes the account under its lock and brings the book's sign-in up to date.
  auto change = [account, &book](auto&& apply) {
    // Held through the book update as well, so two edits cannot reach the book in the reverse
    // order. std::mutex is not recursive: a handler that calls change must not hold this lock
    // already.
    std::lock_guard lock(account->mutex);
    apply(account->user);
    const pb::User::Info user = account->user;
    // The book gets the secret only while an authenticator is bound. The account keeps it either
    // way, so a later binding uses the same one.
    const std::string secret = user.totp() ? account->totpSecret : std::string();
    book.changeAccount(kAccountId, [&](BookAccount& b) {
      b.username = user.username();
      b.email = user.email();
      b.phoneCountryCode = user.phone().countrycode();
      b.phoneNumber = user.phone().number();
      b.totpSecret = secret;
      b.mfaMethods = mfaMethods(user);
      // Needs mfaMethods from the line above. With mfaenabled true but authenticator, email and
      // phone all unbound, the list is empty and the step is none, so sign-in never waits for a
      // factor that does not exist.
      b.mfaStep = user.mfaenabled() && !b.mfaMethods.empty() ? MfaGate::verify : MfaGate::none;
    });
    return Reply::answer(pb::Empty());
  };

  manager.on("UserGet").handle([account](const RecordedCall&) {
    std::lock_guard lock(account->mutex);
    return Reply::answer(account->user);
  });
  manager.on("UserRename").handle([change](const RecordedCall& call) {
    const std::string name = call.request<pb::User::RenameReq>().newusername();
    if (name.empty()) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.account.username_invalid");
    return change([&](pb::User::Info& user) { user.set_username(name); });
  });
  manager.on("UserUpdateZeroLog").handle([change](const RecordedCall& call) {
    const bool on = call.request<pb::User::UpdateZeroLogReq>().enabled();
    return change([&](pb::User::Info& user) { user.set_zerologenabled(on); });
  });
  manager.on("UserUpdateMfa").handle([change](const RecordedCall& call) {
    const bool on = call.request<pb::User::UpdateMfaReq>().enabled();
    return change([&](pb::User::Info& user) { user.set_mfaenabled(on); });
  });
  manager.on("UserSetPassword").handle([change, &book](const RecordedCall& call) {
    const std::string password = call.request<pb::User::SetPasswordReq>().password();
    if (password.empty()) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, "shared.account.password_invalid");
    // The reported user has only a haspassword flag, so the password itself goes straight to the
    // book. The change call after it leaves the booked password alone.
    book.changeAccount(kAccountId, [&](BookAccount& b) { b.password = password; });
    return change([](pb::User::Info& user) { user.set_haspassword(true); });
  });
  // A deleted account signs in no more for the rest of the run.
  manager.on("UserDelete").handle([&manager](const RecordedCall&) {
    manager.sessions().disableAccount(kAccountId);
    return Reply::answer(pb::Empty());
  });

  manager.on("AuthGenerateTotpQrCode").handle([account](const RecordedCall&) {
    pb::Auth::TotpQrCode qr;
    qr.set_qrpng(account->qrPng);
    qr.set_authuri(testmanager::otpauthAddress(kTotpIssuer, kAccountEmail, account->totpSecret));
    qr.set_secret(account->totpSecret);
    qr.set_issuer(kTotpIssuer);
    qr.set_displayname(kAccountEmail);
    return Reply::answer(qr);
  });
  manager.on("AuthBindTotp").handle([account, change](const RecordedCall& call) {
    // Only a code that matches the secret sets totp, which in turn makes change hand that secret
    // to the book.
    if (!testmanager::totpMatches(account->totpSecret, call.request<pb::Auth::BindTotp>().code())) {
      return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, kCodeInvalid);
    }
    return change([](pb::User::Info& user) { user.set_totp(true); });
  });
  manager.on("AuthUnbindTotp").handle([change](const RecordedCall&) {
    return change([](pb::User::Info& user) { user.set_totp(false); });
  });

  // Codes for binding go nowhere; every one is the run's sign-in code.
  const std::string code = secrets.signInCode;
  pb::Auth::Code sent;
  sent.set_result(1);
  sent.set_next(60);
  manager.on("AuthSendCodeToEmail").reply(Reply::answer(sent));
  manager.on("AuthSendCodeToPhone").reply(Reply::answer(sent));
  manager.on("AuthBindEmail").handle([change, code](const RecordedCall& call) {
    const auto request = call.request<pb::Auth::BindEmail>();
    if (request.code() != code) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, kCodeInvalid);
    return change([&](pb::User::Info& user) { user.set_email(request.email()); });
  });
  manager.on("AuthUnbindEmail").handle([change](const RecordedCall&) {
    return change([](pb::User::Info& user) { user.clear_email(); });
  });
  manager.on("AuthBindPhone").handle([change, code](const RecordedCall& call) {
    const auto request = call.request<pb::Auth::BindPhone>();
    if (request.code() != code) return Reply::error(grpc::StatusCode::INVALID_ARGUMENT, kCodeInvalid);
    return change([&](pb::User::Info& user) {
      user.mutable_phone()->set_countrycode(request.phone().countrycode());
      user.mutable_phone()->set_number(request.phone().number());
    });
  });
  manager.on("AuthUnbindPhone").handle([change](const RecordedCall&) {
    // Clearing the whole phone message makes its number read as empty, which is how mfaMethods
    // sees that SMS is gone.
    return change([](pb::User::Info& user) { user.clear_phone(); });
  });
}

}  // namespace demo
