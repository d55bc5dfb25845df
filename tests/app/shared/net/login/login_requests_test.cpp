/*
 * Checks the functions that turn login input into request messages, without a manager or a
 * network. Input that was not given must stay absent from the message, and text is trimmed where a
 * user may have typed blanks around it.
 */
#include <gtest/gtest.h>

#include "app/shared/net/login/login_requests.h"

namespace app::login {
namespace {

TEST(LoginRequests, VerifyCarriesTrimmedInvitationAndAttributionByPresence) {
  RegistrationAttribution full{QStringLiteral("windows"), QStringLiteral("instagram"), QStringLiteral("cpc"),
                               QStringLiteral("spring"), QStringLiteral("front_page")};
  // Blanks and tabs are cut at both ends, so "  INV42 \t" goes out as "INV42".
  auto request = makeFlowVerifyReq("flow-1", "  INV42 \t", FlowCredentials{.code = "123456"}, full);
  EXPECT_EQ(request.flowtoken(), "flow-1");
  EXPECT_EQ(request.code(), "123456");
  EXPECT_EQ(request.invitationcode(), "INV42");
  EXPECT_EQ(request.platform(), "windows");
  EXPECT_EQ(request.utmsource(), "instagram");
  EXPECT_EQ(request.utmmedium(), "cpc");
  EXPECT_EQ(request.utmcampaign(), "spring");
  EXPECT_EQ(request.frompage(), "front_page");

  // Attribution is copied field by field, so a record with a platform alone leaves the other
  // fields empty.
  RegistrationAttribution platformOnly{QStringLiteral("windows"), {}, {}, {}, {}};
  // An invitation of blanks trims to nothing and counts as not given.
  request = makeFlowVerifyReq("flow-2", "   ", FlowCredentials{.password = "pw"}, platformOnly);
  EXPECT_EQ(request.password(), "pw");
  EXPECT_TRUE(request.invitationcode().empty());
  EXPECT_EQ(request.platform(), "windows");
  EXPECT_TRUE(request.utmsource().empty());
  EXPECT_TRUE(request.frompage().empty());

  // Without a record even the platform is left out; the builder does not fill it in by itself.
  request = makeFlowVerifyReq("flow-3", "", FlowCredentials{.googleIdToken = "g-token"}, std::nullopt);
  EXPECT_EQ(request.googleidtoken(), "g-token");
  EXPECT_TRUE(request.platform().empty());
  // Fields the client never sets stay off the wire.
  EXPECT_TRUE(request.data().empty());
  EXPECT_TRUE(request.sessionid().empty());
}

TEST(LoginRequests, OptionalMessagesOnlyWhenGiven) {
  FlowInitFields fields;
  fields.method = pb::Auth::CREDENTIAL_EMAIL_CODE;
  fields.email = "a@b.c";
  auto init = makeFlowInitReq(fields);
  EXPECT_FALSE(init.has_phone());
  // The device description is present although the fields carry none, unlike the phone.
  EXPECT_TRUE(init.has_deviceinfo());
  EXPECT_EQ(init.email(), "a@b.c");

  // Cleared so that the email of the first case does not leak into the phone case.
  fields = {};
  fields.method = pb::Auth::CREDENTIAL_PHONE_CODE;
  pb::Auth::Phone phone;
  phone.set_countrycode("86");
  phone.set_number("13800000000");
  fields.phone = phone;
  init = makeFlowInitReq(fields);
  ASSERT_TRUE(init.has_phone());
  EXPECT_EQ(init.phone().number(), "13800000000");
  EXPECT_FALSE(init.phone().sendonlywhenexists());

  // The phone message follows the argument: absent for std::nullopt, present when one is passed.
  EXPECT_FALSE(makeFlowMfaSetupInitReq("f", pb::Auth::MFA_METHOD_TOTP, std::nullopt, std::nullopt).has_phone());
  EXPECT_TRUE(makeFlowMfaSetupInitReq("f", pb::Auth::MFA_METHOD_SMS, phone, std::nullopt).has_phone());
  EXPECT_FALSE(makePasswordFlowInitReq({.accountId = "acct"}).has_phone());
  EXPECT_TRUE(makePasswordFlowInitReq({.phone = phone}).has_phone());
}

}  // namespace
}  // namespace app::login
