// Fields and enum numbers that a newer manager sends and this client does not define.

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/closed_enum.h"
#include "app/shared/net/received_message.h"
#include "tests/support/test_manager/superset.pb.h"

#include <gtest/gtest.h>

namespace {

namespace pb = manager::v25::client;
namespace sup = orbelan::test::superset;

// Passes a newer message through its wire bytes, as if it had arrived from the manager. A failed
// decode is reported without stopping, so the caller still gets a message to compare.
template <typename Client>
Client decodeAs(const google::protobuf::Message& newer) {
  Client message;
  EXPECT_TRUE(net::decodeReceived(newer.SerializeAsString(), message));
  return message;
}

TEST(ReceivedMessage, UndefinedActionReadsAsNoActionAndUndefinedFieldsAreSkipped) {
  sup::Connection::Stream newer;
  newer.set_action(sup::Connection::Stream::ACTION_FUTURE_ROTATE_KEYS);
  newer.set_timestamp(7);
  newer.set_notice("rotate soon");
  newer.add_history(sup::Connection::Stream::ACTION_FUTURE_FAR);
  newer.mutable_onlineconfig()->set_serviceendpoint("203.0.113.5:51820");
  newer.mutable_onlineconfig()->set_obfuscation("xor");
  newer.mutable_onlineconfig()->set_mtuhint(1380.5);
  newer.mutable_trafficstats()->set_trafficused(42);
  newer.mutable_trafficstats()->set_trafficleft(1);

  // Plain parsing keeps the undefined number; the reading helper does not hand it out.
  pb::Connection::Stream raw;
  // The generated parser accepts an enum number it has no name for, so code that switches on the
  // raw value could meet an unexpected case. readEnum maps such a number to the zero value and
  // passes defined ones through.
  ASSERT_TRUE(raw.ParseFromString(newer.SerializeAsString()));
  EXPECT_EQ(net::readEnum(raw.action()), pb::Connection::Stream::ACTION_NO_ACTION);
  EXPECT_EQ(net::readEnum(pb::Connection::Stream::ACTION_DISCONNECT),
            pb::Connection::Stream::ACTION_DISCONNECT);

  const auto frame = decodeAs<pb::Connection::Stream>(newer);
  EXPECT_EQ(frame.action(), pb::Connection::Stream::ACTION_NO_ACTION);
  EXPECT_EQ(frame.timestamp(), 7);
  EXPECT_EQ(frame.onlineconfig().serviceendpoint(), "203.0.113.5:51820");
  EXPECT_EQ(frame.trafficstats().trafficused(), 42);

  // The action is left at its default, because the undefined number must read as if it had never
  // been sent.
  pb::Connection::Stream expected;
  expected.set_timestamp(7);
  expected.mutable_onlineconfig()->set_serviceendpoint("203.0.113.5:51820");
  expected.mutable_trafficstats()->set_trafficused(42);
  // Protobuf writes kept unknown fields back out when it serialises, so equal bytes show that none
  // is left at either level.
  EXPECT_EQ(frame.SerializeAsString(), expected.SerializeAsString());
}

// A single enum can fall back to its zero value, but in a list that would add an entry the manager
// never sent. Undefined entries are therefore removed: four methods go in and two come out, in
// their original order.
TEST(ReceivedMessage, UndefinedNumbersAreDroppedFromRepeatedEnums) {
  sup::GlobalConfig::LoginMethods newer;
  newer.set_selfregistration(true);
  newer.set_note("n");
  // The undefined numbers are placed in the middle and at the end, so the removal has to cope with
  // both positions.
  for (auto m : {sup::Auth::CREDENTIAL_PHONE_CODE, sup::Auth::CREDENTIAL_FUTURE_TEN,
                 sup::Auth::CREDENTIAL_EMAIL_CODE, sup::Auth::CREDENTIAL_FUTURE_FORTY}) {
    newer.add_methods(m);
  }

  pb::GlobalConfig::LoginMethods raw;
  ASSERT_TRUE(raw.ParseFromString(newer.SerializeAsString()));
  EXPECT_EQ(net::readEnumList<pb::Auth::CredentialMethod>(raw.methods()),
            (std::vector{pb::Auth::CREDENTIAL_PHONE_CODE, pb::Auth::CREDENTIAL_EMAIL_CODE}));

  const auto settled = decodeAs<pb::GlobalConfig::LoginMethods>(newer);
  ASSERT_EQ(settled.methods_size(), 2);
  EXPECT_EQ(settled.methods(0), pb::Auth::CREDENTIAL_PHONE_CODE);
  EXPECT_EQ(settled.methods(1), pb::Auth::CREDENTIAL_EMAIL_CODE);
  EXPECT_TRUE(settled.selfregistration());
}

// Two kinds of list behave differently here. A list of messages keeps its entry and resets only
// the enum inside it, so two MFA methods remain and the first still has its masked target. A plain
// enum list loses the entry, so one of the two setup methods remains.
TEST(ReceivedMessage, NestedEnumsAreClosedToo) {
  sup::Auth::FlowResult newer;
  newer.set_state(sup::Auth::LOGIN_FLOW_FUTURE);
  newer.set_hint("h");
  newer.mutable_token()->set_accesstoken("a");
  newer.mutable_token()->set_expiresat(99);
  auto* future = newer.add_availablemfamethods();
  future->set_method(sup::Auth::MFA_METHOD_FUTURE);
  future->set_maskedtarget("x***");
  future->set_preferred(true);
  newer.add_availablemfamethods()->set_method(sup::Auth::MFA_METHOD_SMS);
  newer.add_availablesetupmethods(sup::Auth::MFA_METHOD_FUTURE);
  newer.add_availablesetupmethods(sup::Auth::MFA_METHOD_TOTP);

  const auto result = decodeAs<pb::Auth::FlowResult>(newer);
  EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_UNSPECIFIED);
  EXPECT_EQ(result.token().accesstoken(), "a");
  ASSERT_EQ(result.availablemfamethods_size(), 2);
  EXPECT_EQ(result.availablemfamethods(0).method(), pb::Auth::MFA_METHOD_UNSPECIFIED);
  EXPECT_EQ(result.availablemfamethods(0).maskedtarget(), "x***");
  EXPECT_EQ(result.availablemfamethods(1).method(), pb::Auth::MFA_METHOD_SMS);
  ASSERT_EQ(result.availablesetupmethods_size(), 1);
  EXPECT_EQ(result.availablesetupmethods(0), pb::Auth::MFA_METHOD_TOTP);
}

// If the client sent unknown fields back, it could overwrite newer data with an old copy that it
// cannot even see.
TEST(ReceivedMessage, UndefinedFieldsAreNotSentAgain) {
  sup::User::Info newer;
  newer.set_accountid("acct");
  newer.set_avatarurl("https://example.invalid/a.png");
  newer.add_tags("t");
  newer.set_quotabytes(5);
  newer.set_allowzerolog(true);

  // A message parsed without settling still carries the fields it does not define;
  // preparing it for sending drops them.
  pb::User::Info info;
  ASSERT_TRUE(info.ParseFromString(newer.SerializeAsString()));
  // Makes sure there is something to remove; without this the later comparison would pass even if
  // nothing were dropped.
  EXPECT_FALSE(info.GetReflection()->GetUnknownFields(info).empty());
  net::prepareForResend(info);

  pb::User::Info expected;
  expected.set_accountid("acct");
  expected.set_allowzerolog(true);
  EXPECT_EQ(info.SerializeAsString(), expected.SerializeAsString());

  // Reading the bytes as the newer type shows what a newer manager would receive: the avatar, the
  // tags and the quota are gone, not merely hidden from the client's type.
  sup::User::Info echoed;
  ASSERT_TRUE(echoed.ParseFromString(info.SerializeAsString()));
  EXPECT_EQ(echoed.avatarurl(), "");
  EXPECT_EQ(echoed.tags_size(), 0);
  EXPECT_EQ(echoed.quotabytes(), 0);
}

TEST(ReceivedMessage, BytesThatDoNotDecodeFailAndLeaveTheMessageEmpty) {
  pb::Network::Info network;
  // A value set beforehand shows that a failed decode clears the message instead of leaving old
  // content that looks like an answer.
  network.set_id("kept?");
  // field 1, length 5, but only two bytes follow
  EXPECT_FALSE(net::decodeReceived(std::string("\x0a\x05" "ab", 4), network));
  EXPECT_EQ(network.id(), "");
}

}  // namespace
