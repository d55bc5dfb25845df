/*
 * Turns account, identity, device, network and invitation operations into unary RPCs that share
 * one path. The methods build a protobuf request, pair it with a stub method and a call policy
 * (name, options factory, retry count, two flags), and return the task made by send(). There the
 * policy is copied into ApiCallOptions, apiCall gets a callable that starts the RPC on a stub, and
 * data that comes back is settled before the caller sees it. No state is kept between calls here,
 * so a new operation mainly needs the right request fields and policy.
 */
#include "app/shared/net/user_repository/user_repository.h"

#include "app/shared/net/received_message.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

// QString holds UTF-16 and toStdString() yields UTF-8, the encoding protobuf requires for string
// fields. A null QString becomes an empty string, so it can't be told from an empty one
// afterwards.
std::string utf8(const QString& text) { return text.toStdString(); }

// Standard: 10 s (or the caller's deadline) with the stored token as "authorization".
std::function<CallOptions()> standard(UserRepository::Deadline timeout = {}) {
  // Only the timeout is captured here; the CallOptions are built when send()'s call lambda invokes
  // this function. Building them here instead would tie every run of that lambda to one set of
  // options made in advance.
  return [timeout] { return BaseRepository::timeOuteOptions(timeout); };
}
// Takes no timeout, so callers of the methods that use it cannot choose a deadline.
std::function<CallOptions()> optionalAuth() {
  return [] { return BaseRepository::optionalAuthOptions(); };
}
// Logout: 5 s, and the "authorization" entry even when no token is stored.
std::function<CallOptions()> logoutOptions() {
  return [] { return BaseRepository::timeOuteOptions(UserRepository::kLogoutTimeout); };
}

// The defaults describe a plain call: one retry, parameters not hidden, a repeat without effect.
// The braces fill Send by position, so the order must follow its declaration; swapping the two
// bools would still compile. apiName is the call's own label and may differ from the method's
// name, as "getSNList" does for getServiceNodeList.
UserRepository::Send how(const char* apiName, std::function<CallOptions()> options, int maxRetries = 1,
                         bool hidden = false, bool repeatHasEffect = false) {
  return {QString::fromLatin1(apiName), std::move(options), maxRetries, hidden, repeatHasEffect};
}

// Fourth argument of how(); it reaches apiCall as hiddenParams. Named because a bare true beside
// the other flag would be easy to misplace.
constexpr bool kHidden = true;
// Fifth argument of how(), passed on as repeatHasEffect: sending the request a second time is not
// the same as sending it once. To reach it, a call must also spell out the retry count and the
// hidden flag.
constexpr bool kActsTwice = true;

}  // namespace

// The parameters are taken by value so that they live in the coroutine frame across the co_await;
// references to a caller's locals could dangle by then. Req and Resp are deduced from the stub
// method, and the request must have the same type. Inside this body `how` is the Send parameter
// and hides the helper function of that name.
template <class Req, class Resp>
kit::Task<ApiResult<Resp>> UserRepository::send(AsyncUnaryMethod<Req, Resp> method, Req request, Send how,
                                                Context context) {
  ApiCallOptions options;
  options.hiddenParams = how.hidden;
  options.maxRetries = how.maxRetries;
  options.repeatHasEffect = how.repeatHasEffect;
  options.context = std::move(context);
  // One immutable request is shared by the options and the call lambda, so neither depends on the
  // other's lifetime and running the lambda again needs no new copy.
  auto params = std::make_shared<const Req>(std::move(request));
  options.params = params;
  // Copies the options factory rather than a finished CallOptions. With a 10 s deadline, a second
  // run of this lambda asks the factory again instead of reusing the options of the first.
  StubCall<Resp> call = [method, params, makeOptions = how.options](std::shared_ptr<YarvStub> stub) {
    return callUnary(std::move(stub), method, *params, makeOptions());
  };
  auto running = apiCall<Resp>(std::move(call), std::move(how.apiName), std::move(options));
  ApiResult<Resp> result = co_await running;
  // A result without data is returned as it came, so callers must check for data before using it.
  if (result.data) {
    // Only the fields and enum numbers this client defines are kept.
    net::settleReceived(*result.data);
  }
  co_return result;
}

// ---- Account

kit::Task<ApiResult<pb::User::Info>> UserRepository::userGet(int maxRetries, Deadline timeout, Context context) {
  // The request, a temporary here and a local elsewhere, moves into send()'s frame, so it outlives
  // this function, which returns before the call ends.
  return send(&YarvAsync::UserGet, pb::Empty(), how("userGet", standard(timeout), maxRetries), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::renameUser(QString newUsername, Context context) {
  pb::User::RenameReq request;
  request.set_newusername(utf8(newUsername));
  return send(&YarvAsync::UserRename, std::move(request), how("renameUser", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::setPassword(QString password, Context context) {
  pb::User::SetPasswordReq request;
  request.set_password(utf8(password));
  // Hidden because the request carries the password. The repeat flag stays false: setting the same
  // password again leaves the same state.
  return send(&YarvAsync::UserSetPassword, std::move(request), how("userSetPassword", standard(), 1, kHidden),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::userDelete(Context context) {
  // 1 and false are the defaults, written out only to reach the fifth argument.
  return send(&YarvAsync::UserDelete, pb::Empty(), how("userDelete", standard(), 1, false, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::enableMfa(Context context) {
  pb::User::UpdateMfaReq request;
  request.set_enabled(true);
  // Shares its RPC with disableMfa; only the enabled field and the API name tell the two apart.
  return send(&YarvAsync::UserUpdateMfa, std::move(request), how("enableMfa", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::disableMfa(Context context) {
  pb::User::UpdateMfaReq request;
  request.set_enabled(false);
  return send(&YarvAsync::UserUpdateMfa, std::move(request), how("disableMfa", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::updateZeroLog(bool enabled, Context context) {
  pb::User::UpdateZeroLogReq request;
  request.set_enabled(enabled);
  return send(&YarvAsync::UserUpdateZeroLog, std::move(request), how("updateZeroLog", standard()),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::userLogout(Context context) {
  return send(&YarvAsync::AuthLogout, pb::Empty(), how("userLogout", logoutOptions()), std::move(context));
}

kit::Task<ApiResult<pb::Auth::CascadeTicket>> UserRepository::authRequestCascadeToken(Context context) {
  // Hidden although the request is empty, so the flag can't be inferred from the request's fields
  // alone.
  return send(&YarvAsync::AuthRequestCascadeToken, pb::Empty(),
              how("authRequestCascadeToken", standard(), 1, kHidden), std::move(context));
}

// ---- Sign-in identities

kit::Task<ApiResult<pb::Auth::TotpQrCode>> UserRepository::mfaQRGet(Context context) {
  return send(&YarvAsync::AuthGenerateTotpQrCode, pb::Empty(), how("mfaGetQR", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::mfaBind(QString code, Context context) {
  pb::Auth::BindTotp request;
  request.set_code(utf8(code));
  return send(&YarvAsync::AuthBindTotp, std::move(request), how("mfaBind", standard(), 1, kHidden, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::mfaUnbind(Context context) {
  // The one unbind call here that is marked hidden; the others pass false.
  return send(&YarvAsync::AuthUnbindTotp, pb::Empty(), how("mfaUnbind", standard(), 1, kHidden, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::bindEmail(QString email, QString code, Context context) {
  pb::Auth::BindEmail request;
  request.set_email(utf8(email));
  request.set_code(utf8(code));
  return send(&YarvAsync::AuthBindEmail, std::move(request), how("bindEmail", standard(), 1, kHidden, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::unbindEmail(Context context) {
  return send(&YarvAsync::AuthUnbindEmail, pb::Empty(), how("unbindEmail", standard(), 1, false, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::bindPhone(QString countryCode, QString number, QString code,
                                                          Context context) {
  pb::Auth::BindPhone request;
  // mutable_phone() creates the nested message on first use and returns the same object
  // afterwards, so both setters fill one phone.
  request.mutable_phone()->set_countrycode(utf8(countryCode));
  request.mutable_phone()->set_number(utf8(number));
  request.set_code(utf8(code));
  return send(&YarvAsync::AuthBindPhone, std::move(request), how("bindPhone", standard(), 1, kHidden, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::unbindPhone(Context context) {
  return send(&YarvAsync::AuthUnbindPhone, pb::Empty(), how("unbindPhone", standard(), 1, false, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::bindGoogle(QString idToken, Context context) {
  pb::Auth::BindGoogle request;
  request.set_idtoken(utf8(idToken));
  return send(&YarvAsync::AuthBindGoogleId, std::move(request),
              how("bindGoogle", standard(), 1, kHidden, kActsTwice), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::unbindGoogle(Context context) {
  return send(&YarvAsync::AuthUnbindGoogleId, pb::Empty(), how("unbindGoogle", standard(), 1, false, kActsTwice),
              std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::bindAppleID(QString idToken, Context context) {
  pb::Auth::BindApple request;
  request.set_idtoken(utf8(idToken));
  return send(&YarvAsync::AuthBindAppleId, std::move(request),
              how("bindAppleId", standard(), 1, kHidden, kActsTwice), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::unbindAppleID(Context context) {
  return send(&YarvAsync::AuthUnbindAppleId, pb::Empty(), how("unbindAppleId", standard(), 1, false, kActsTwice),
              std::move(context));
}

// accountId comes before domain, the reverse of the setters below. Both are QString, so swapped
// arguments would compile.
kit::Task<ApiResult<pb::Auth::PasskeyChallenge>> UserRepository::authGetPasskeyBindChallenge(QString accountId,
                                                                                            QString domain,
                                                                                            Context context) {
  pb::Auth::PasskeyDomain request;
  request.set_domain(utf8(domain));
  request.set_accountid(utf8(accountId));
  return send(&YarvAsync::AuthGetPasskeyBindChallenge, std::move(request),
              how("authGetPasskeyBindChallenge", standard()), std::move(context));
}

// Three QString parameters in a row: the compiler won't catch a wrong order. Unlike fetching the
// challenge, binding is marked as having an effect when repeated.
kit::Task<ApiResult<pb::Empty>> UserRepository::authBindPasskey(QString credentialData, QString domain,
                                                                QString sessionId, Context context) {
  pb::Auth::BindPasskey request;
  request.set_domain(utf8(domain));
  request.set_sessionid(utf8(sessionId));
  request.set_data(utf8(credentialData));
  return send(&YarvAsync::AuthBindPasskey, std::move(request),
              how("authBindPasskey", standard(), 1, kHidden, kActsTwice), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::authUnbindPasskey(QString accountId, QString passkeyId,
                                                                  Context context) {
  pb::Auth::UnbindPasskey request;
  request.set_accountid(utf8(accountId));
  request.set_passkeyid(utf8(passkeyId));
  return send(&YarvAsync::AuthUnbindPasskey, std::move(request),
              how("authUnbindPasskey", standard(), 1, false, kActsTwice), std::move(context));
}

// ---- Devices

kit::Task<ApiResult<pb::Device::List>> UserRepository::getDeviceList(Context context) {
  return send(&YarvAsync::DeviceList, pb::Empty(), how("getDeviceList", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::renameDevice(QString deviceId, QString newName, Context context) {
  pb::Device::RenameReq request;
  request.set_deviceid(utf8(deviceId));
  request.set_newname(utf8(newName));
  return send(&YarvAsync::DeviceRename, std::move(request), how("renameDevice", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Empty>> UserRepository::unbindDevice(QString deviceId, Context context) {
  pb::Device::UnbindReq request;
  request.set_deviceid(utf8(deviceId));
  return send(&YarvAsync::DeviceUnbind, std::move(request), how("unbindDevice", standard(), 1, false, kActsTwice),
              std::move(context));
}

// The caller fills the protobuf message itself, so its strings must already be UTF-8; they don't
// pass through utf8() here.
kit::Task<ApiResult<pb::Empty>> UserRepository::deviceUpdateInfo(pb::Device::UpdateInfoReq request,
                                                                 Context context) {
  return send(&YarvAsync::DeviceUpdateInfo, std::move(request), how("deviceUpdateInfo", standard()),
              std::move(context));
}

// ---- Networks, spaces, invitations, campaigns

kit::Task<ApiResult<pb::Network::List>> UserRepository::getNetworkList(Context context) {
  // Asks for 2 retries, the highest count fixed in these methods; userGet and getServiceNodeList
  // leave theirs to the caller.
  return send(&YarvAsync::ClientListNetworks, pb::Empty(), how("getNetworkList", standard(), 2), std::move(context));
}

kit::Task<ApiResult<pb::ServiceNode::List>> UserRepository::getServiceNodeList(QString networkId, int maxRetries,
                                                                              Deadline timeout, Context context) {
  pb::Network::Id request;
  request.set_id(utf8(networkId));
  return send(&YarvAsync::ClientListServiceNodes, std::move(request), how("getSNList", standard(timeout), maxRetries),
              std::move(context));
}

kit::Task<ApiResult<pb::Space::List>> UserRepository::getMySpace(Context context) {
  return send(&YarvAsync::GetMySpace, pb::Empty(), how("getMySpace", standard()), std::move(context));
}

kit::Task<ApiResult<pb::Invitation::Preview>> UserRepository::invitationPreview(QString code, Context context) {
  pb::Invitation::Code request;
  request.set_code(utf8(code));
  return send(&YarvAsync::InvitationPreview, std::move(request), how("invitationPreview", optionalAuth(), 1, kHidden),
              std::move(context));
}

kit::Task<ApiResult<pb::Invitation::Redeemed>> UserRepository::invitationRedeem(QString code, Context context) {
  pb::Invitation::Code request;
  request.set_code(utf8(code));
  // Passes 0 retries, where the other kActsTwice calls pass 1. Keep that in mind when copying a
  // policy from a bind method.
  return send(&YarvAsync::InvitationRedeem, std::move(request),
              how("invitationRedeem", standard(), 0, kHidden, kActsTwice), std::move(context));
}

kit::Task<ApiResult<pb::Campaign::List>> UserRepository::campaignListActive(Context context) {
  return send(&YarvAsync::CampaignListActive, pb::Empty(), how("campaignListActive", optionalAuth(), 0, kHidden),
              std::move(context));
}

}  // namespace app
