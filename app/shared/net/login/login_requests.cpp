/*
 * Turns the plain arguments of the login calls into protobuf request messages, one builder per
 * message. Each builder starts from an empty message, copies in what it was given and returns it
 * by value; no state is kept and nothing is validated, so a missing account or credential is the
 * caller's concern. Optionals are tested for presence, not for content, while the attribution's
 * texts and the invitation code go through setIfNotEmpty, which looks at the content. The two
 * send-code builders hand over to the shared net helpers instead.
 */
#include "app/shared/net/login/login_requests.h"

#include <QString>

#include "app/shared/net/message_builders.h"

namespace app::login {

namespace {

// Bridges Qt text to protobuf strings: toStdString yields UTF-8, the encoding protobuf string
// fields require.
void setIfNotEmpty(const QString& value, std::string* field) {
  if (!value.isEmpty()) {
    *field = value.toStdString();
  }
}

}  // namespace

pb::Auth::FlowInitReq makeFlowInitReq(const FlowInitFields& fields) {
  // The device description is copied without a check, so the message holds a deviceinfo even when
  // the caller's one is empty.
  pb::Auth::FlowInitReq request;
  *request.mutable_deviceinfo() = fields.deviceInfo;
  request.set_method(fields.method);
  if (fields.username) request.set_username(*fields.username);
  // Calling mutable_phone() already creates the submessage, so it has to stay behind the check;
  // otherwise a username flow would carry an empty phone.
  if (fields.phone) *request.mutable_phone() = *fields.phone;
  if (fields.email) request.set_email(*fields.email);
  return request;
}

pb::Auth::FlowChallengeReq makeFlowChallengeReq(const std::string& flowToken,
                                                std::optional<pb::Auth::MfaMethod> mfaMethod) {
  pb::Auth::FlowChallengeReq request;
  request.set_flowtoken(flowToken);
  // The test asks whether a method was given, not what it is, so an enum value of zero is still
  // set.
  if (mfaMethod) request.set_mfamethod(*mfaMethod);
  return request;
}

pb::Auth::FlowVerifyReq makeFlowVerifyReq(const std::string& flowToken, const std::string& invitationCode,
                                          const FlowCredentials& credentials,
                                          const std::optional<RegistrationAttribution>& attribution) {
  pb::Auth::FlowVerifyReq request;
  request.set_flowtoken(flowToken);
  // A given but empty password or code is still set here, unlike the texts that pass through
  // setIfNotEmpty below.
  if (credentials.password) request.set_password(*credentials.password);
  if (credentials.code) request.set_code(*credentials.code);
  if (credentials.appleIdToken) request.set_appleidtoken(*credentials.appleIdToken);
  if (credentials.googleIdToken) request.set_googleidtoken(*credentials.googleIdToken);
  if (attribution) {
    request.set_platform(attribution->platform.toStdString());
    setIfNotEmpty(attribution->utmSource, request.mutable_utmsource());
    setIfNotEmpty(attribution->utmMedium, request.mutable_utmmedium());
    setIfNotEmpty(attribution->utmCampaign, request.mutable_utmcampaign());
    setIfNotEmpty(attribution->fromPage, request.mutable_frompage());
  }
  // The detour through QString is there for trimmed(), which strips whitespace at both ends only:
  // " AB 12 " goes out as "AB 12".
  setIfNotEmpty(QString::fromStdString(invitationCode).trimmed(), request.mutable_invitationcode());
  return request;
}

// The parameters run code then token, while the setters below run the other way; both are strings,
// so check the order at each call.
pb::Auth::FlowMfaReq makeFlowMfaReq(const std::string& code, const std::string& flowToken) {
  pb::Auth::FlowMfaReq request;
  request.set_flowtoken(flowToken);
  request.set_code(code);
  return request;
}

pb::Auth::FlowMfaSetupInitReq makeFlowMfaSetupInitReq(const std::string& flowToken, pb::Auth::MfaMethod method,
                                                      const std::optional<pb::Auth::Phone>& phone,
                                                      const std::optional<std::string>& email) {
  pb::Auth::FlowMfaSetupInitReq request;
  request.set_flowtoken(flowToken);
  request.set_method(method);
  // As in makeFlowInitReq, the phone submessage is only created when there is a phone to copy.
  if (phone) *request.mutable_phone() = *phone;
  if (email) request.set_email(*email);
  return request;
}

pb::Auth::PasswordFlowInitReq makePasswordFlowInitReq(const PasswordFlowAccount& account) {
  pb::Auth::PasswordFlowInitReq request;
  if (account.accountId) request.set_accountid(*account.accountId);
  if (account.username) request.set_username(*account.username);
  if (account.email) request.set_email(*account.email);
  if (account.phone) *request.mutable_phone() = *account.phone;
  return request;
}

pb::Auth::PasswordFlowSendCodeReq makePasswordFlowSendCodeReq(const std::string& flowToken, std::int64_t method) {
  pb::Auth::PasswordFlowSendCodeReq request;
  request.set_flowtoken(flowToken);
  request.set_method(method);
  return request;
}

pb::Auth::PasswordFlowVerifyReq makePasswordFlowVerifyReq(const std::string& flowToken,
                                                          const std::optional<std::string>& code,
                                                          const std::optional<std::string>& oldPassword) {
  pb::Auth::PasswordFlowVerifyReq request;
  request.set_flowtoken(flowToken);
  // Either proof may be given, or both; with neither, the request carries the token alone.
  if (code) request.set_code(*code);
  if (oldPassword) request.set_oldpassword(*oldPassword);
  return request;
}

pb::Auth::PasswordFlowCompleteReq makePasswordFlowCompleteReq(const std::string& flowToken,
                                                              const std::string& newPassword) {
  pb::Auth::PasswordFlowCompleteReq request;
  request.set_flowtoken(flowToken);
  // The password goes out exactly as given, with no trimming, since spaces may be part of it.
  request.set_newpassword(newPassword);
  return request;
}

pb::Auth::Email makeSendCodeEmail(const std::string& email) { return net::makeEmail(email, false); }

// Passes the same flag as makeSendCodeEmail, so both channels treat unknown accounts alike; change
// the two together.
pb::Auth::Phone makeSendCodePhone(const std::string& countryCode, const std::string& number) {
  return net::makePhone(countryCode, number, false);
}

}  // namespace app::login
