#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/repository/base_repository.h"

namespace app {

// The account-level manager calls of a signed-in user: the user record, password,
// rename, deletion, MFA, zero-log, sign-in identities, devices, networks and nodes,
// spaces, invitations, campaigns, the web-manager ticket and logout. Every call
// yields an ApiResult and never throws. Registered once by the shell.
//
// Every operation takes the caller's error context last (silent calls, the account
// screens' toast identifier).
class UserRepository : public BaseRepository {
 public:
  using BaseRepository::BaseRepository;
  using Context = neterrors::CallContext;
  using Empty = manager::v25::client::Empty;
  using Deadline = std::optional<std::chrono::milliseconds>;

  // The logout call's time limit.
  static constexpr std::chrono::milliseconds kLogoutTimeout{5000};

  // ---- Account
  kit::Task<ApiResult<manager::v25::client::User::Info>> userGet(int maxRetries = 1, Deadline timeout = {},
                                                                 Context context = {});
  kit::Task<ApiResult<Empty>> renameUser(QString newUsername, Context context = {});
  kit::Task<ApiResult<Empty>> setPassword(QString password, Context context = {});
  kit::Task<ApiResult<Empty>> userDelete(Context context = {});
  kit::Task<ApiResult<Empty>> enableMfa(Context context = {});
  kit::Task<ApiResult<Empty>> disableMfa(Context context = {});
  kit::Task<ApiResult<Empty>> updateZeroLog(bool enabled, Context context = {});
  kit::Task<ApiResult<Empty>> userLogout(Context context = {});
  kit::Task<ApiResult<manager::v25::client::Auth::CascadeTicket>> authRequestCascadeToken(Context context = {});

  // ---- Sign-in identities
  kit::Task<ApiResult<manager::v25::client::Auth::TotpQrCode>> mfaQRGet(Context context = {});
  kit::Task<ApiResult<Empty>> mfaBind(QString code, Context context = {});
  kit::Task<ApiResult<Empty>> mfaUnbind(Context context = {});
  kit::Task<ApiResult<Empty>> bindEmail(QString email, QString code, Context context = {});
  kit::Task<ApiResult<Empty>> unbindEmail(Context context = {});
  kit::Task<ApiResult<Empty>> bindPhone(QString countryCode, QString number, QString code, Context context = {});
  kit::Task<ApiResult<Empty>> unbindPhone(Context context = {});
  kit::Task<ApiResult<Empty>> bindGoogle(QString idToken, Context context = {});
  kit::Task<ApiResult<Empty>> unbindGoogle(Context context = {});
  kit::Task<ApiResult<Empty>> bindAppleID(QString idToken, Context context = {});
  kit::Task<ApiResult<Empty>> unbindAppleID(Context context = {});
  kit::Task<ApiResult<manager::v25::client::Auth::PasskeyChallenge>> authGetPasskeyBindChallenge(
      QString accountId, QString domain, Context context = {});
  // `credentialData`: the JSON text of the new credential.
  kit::Task<ApiResult<Empty>> authBindPasskey(QString credentialData, QString domain, QString sessionId,
                                              Context context = {});
  kit::Task<ApiResult<Empty>> authUnbindPasskey(QString accountId, QString passkeyId, Context context = {});

  // ---- Devices
  kit::Task<ApiResult<manager::v25::client::Device::List>> getDeviceList(Context context = {});
  kit::Task<ApiResult<Empty>> renameDevice(QString deviceId, QString newName, Context context = {});
  kit::Task<ApiResult<Empty>> unbindDevice(QString deviceId, Context context = {});
  kit::Task<ApiResult<Empty>> deviceUpdateInfo(manager::v25::client::Device::UpdateInfoReq request,
                                               Context context = {});

  // ---- Networks, spaces, invitations, campaigns
  kit::Task<ApiResult<manager::v25::client::Network::List>> getNetworkList(Context context = {});
  kit::Task<ApiResult<manager::v25::client::ServiceNode::List>> getServiceNodeList(QString networkId,
                                                                                   int maxRetries = 1,
                                                                                   Deadline timeout = {},
                                                                                   Context context = {});
  kit::Task<ApiResult<manager::v25::client::Space::List>> getMySpace(Context context = {});
  kit::Task<ApiResult<manager::v25::client::Invitation::Preview>> invitationPreview(QString code,
                                                                                    Context context = {});
  kit::Task<ApiResult<manager::v25::client::Invitation::Redeemed>> invitationRedeem(QString code,
                                                                                    Context context = {});
  kit::Task<ApiResult<manager::v25::client::Campaign::List>> campaignListActive(Context context = {});

  // How one operation is sent: its options are built per attempt, so a retry after
  // a token refresh carries the new token.
  struct Send {
    QString apiName;
    std::function<CallOptions()> options;
    int maxRetries = 1;
    bool hidden = false;
    // A repeat would act twice (consumes a one-time code, creates or removes
    // something): repeated only when the request surely never left.
    bool repeatHasEffect = false;
  };

 private:
  template <class Req, class Resp>
  kit::Task<ApiResult<Resp>> send(AsyncUnaryMethod<Req, Resp> method, Req request, Send how, Context context);
};

}  // namespace app
