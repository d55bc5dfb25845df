// The JSON text form of stored manager messages, both directions.

#include "app/shared/generated/manager_client.pb.h"
#include "app/shared/net/storage_text.h"

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

namespace pb = manager::v25::client;
using google::protobuf::Message;

// One message and its stored form. The factory returns the Message base type, so a single table
// can hold many message types, and the text serves both as the expected output and as the input
// for reading back.
struct TextCase {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  const char* text;
};

// Turns a function that fills an M into a factory for fresh messages. M cannot be deduced from a
// lambda, so callers name it, and that in turn lets them write the parameter as auto&.
template <typename M>
std::function<std::unique_ptr<Message>()> build(std::function<void(M&)> fill) {
  // The filler is captured by copy because the factory outlives this call.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return m;
  };
}

// Compares field by field and reports the differences as a test failure itself, which is why
// callers may ignore the result.
bool sameContent(const Message& a, const Message& b) {
  google::protobuf::util::DefaultFieldComparator comparator;
  // NaN is not equal to itself, so without this the NaN case could not pass its round trip.
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  // The differencer keeps only a pointer to the comparator, so the comparator is declared first
  // and is destroyed last.
  differencer.set_field_comparator(&comparator);
  std::string diff;
  // Has to be set before Compare, which fills the string as it runs.
  differencer.ReportDifferencesToString(&diff);
  const bool same = differencer.Compare(a, b);
  EXPECT_TRUE(same) << diff;
  return same;
}

const std::vector<TextCase>& textCases() {
  // Built once, on the first call. In the texts the keys are field numbers, not names.
  static const std::vector<TextCase> cases = {
      {"nothing set", build<pb::Empty>([](auto&) {}), R"({})"},
      {"defaults and empty lists are left out", build<pb::Device::Info>([](auto& d) {
         // Setting these fields to their default values leaves no trace in the text, so the result
         // is the same as for an untouched message.
         d.set_id("");
         d.set_category(0);
         d.set_connected(false);
       }),
       R"({})"},
      {"int64 as string, int32 as number", build<pb::Space::Summary>([](auto& s) {
         s.set_spaceid("s1");
         s.set_numusers(5);
         s.set_numnetworks(-2);
       }),
       R"({"1":"s1","5":5,"6":-2})"},
      {"int64 values", build<pb::Access>([](auto& a) {
         a.set_trafficused(5);
         a.set_trafficleft(-1);
         // The largest int64 is far above 2^53, the limit up to which a double holds every integer
         // exactly. Quoting 64-bit values keeps them exact for JSON readers that store numbers as
         // doubles.
         a.mutable_plan()->set_trafficnum(std::numeric_limits<int64_t>::max());
         a.mutable_plan()->set_unlimited(true);
       }),
       R"({"1":"5","2":"-1","5":{"1":true,"5":"9223372036854775807"}})"},
      {"optional scalar set to zero is kept", build<pb::Auth::Code>([](auto& c) { c.set_result(0); }),
       R"({"1":"0"})"},
      {"gaps, maps sorted by key, repeated strings", build<pb::Network::Info>([](auto& n) {
         n.set_id("n1");
         n.add_proxycidrs("10.0.0.0/8");
         n.add_proxycidrs("fd00::/8");
         // A 64-bit count, hence "3" in quotes. The map fields after it become arrays of entries
         // with the key under "1" and the value under "2". "zh" is inserted before "en" but
         // written after it: protobuf maps have no stable order, so sorting is what makes the text
         // reproducible. An empty map value is still written, unlike an empty plain string field.
         n.set_availablenodecount(3);
         (*n.mutable_displaynames())["zh"] = "网络";
         (*n.mutable_displaynames())["en"] = "Net";
         n.set_enableautoselect(true);
         (*n.mutable_descriptions())["en"] = "";
       }),
       R"({"1":"n1","6":["10.0.0.0/8","fd00::/8"],"7":"3","10":[{"1":"en","2":"Net"},{"1":"zh","2":"网络"}],"17":true,"18":[{"1":"en","2":""}]})"},
      {"whole double without fraction", build<pb::Connection::ProbeInfo>([](auto& p) {
         p.set_latency(12.0);
         p.set_measureat(1700000000);
         p.set_port(443);
       }),
       R"({"2":12,"3":"1700000000","4":443})"},
      {"fractional double", build<pb::Connection::ProbeInfo>([](auto& p) { p.set_latency(12.25); }),
       R"({"2":12.25})"},
      {"NaN", build<pb::Connection::ProbeInfo>(
                  [](auto& p) { p.set_latency(std::numeric_limits<double>::quiet_NaN()); }),
       R"({"2":"NaN"})"},
      {"Infinity", build<pb::Connection::ProbeInfo>(
                       [](auto& p) { p.set_latency(std::numeric_limits<double>::infinity()); }),
       R"({"2":"Infinity"})"},
      {"-Infinity", build<pb::Connection::ProbeInfo>(
                        [](auto& p) { p.set_latency(-std::numeric_limits<double>::infinity()); }),
       R"({"2":"-Infinity"})"},
      {"bytes as Base64", build<pb::Auth::TotpQrCode>([](auto& q) {
         // The length is passed because the data contains a zero byte, at which a plain C string
         // would end. The six bytes give eight Base64 characters without padding.
         q.set_qrpng(std::string("\x89PNG\0\xff", 6));
         q.set_secret("S");
       }),
       R"({"1":"iVBORwD/","3":"S"})"},
      {"enum as its number, packed enum list as array", build<pb::GlobalConfig>([](auto& g) {
         g.mutable_loginmethods()->set_selfregistration(true);
         g.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_PHONE_CODE);
         g.mutable_loginmethods()->add_methods(pb::Auth::CREDENTIAL_PASSKEY);
         g.mutable_fileconfig()->set_maxfilesize(5242880);
         // Only touches the submessage. Its presence is kept, as "6":{}, although nothing inside
         // it is set.
         g.mutable_feedbackconfig();
       }),
       R"({"3":{"1":true,"2":[4,9]},"4":{"11":5242880},"6":{}})"},
      {"nested messages and oneof", build<pb::Connection::Stream>([](auto& s) {
         s.set_action(pb::Connection::Stream::ACTION_CONNECT);
         auto* c = s.mutable_onlineconfig();
         c->set_serviceendpoint("203.0.113.5:51820");
         c->add_dns("10.0.0.1");
         c->mutable_wireguard()->set_servicepublickey("pk");
         c->set_probeport(9);
       }),
       R"({"1":1,"3":{"1":"203.0.113.5:51820","6":["10.0.0.1"],"7":{"1":"pk"},"9":"9"}})"},
      {"campaign list", build<pb::Campaign::List>([](auto& l) {
         auto* c = l.add_data();
         c->set_campaignid("c1");
         c->set_type("notice");
         auto* d = c->add_displayinfo();
         d->set_language("zh-CN");
         d->set_name("标题");
         // The quote and the line feed must come out escaped. This entry has no language, so its
         // object starts at key "2".
         c->add_displayinfo()->set_name("Title \"quoted\"\n");
         c->set_banner(true);
         c->set_endtime("2026-12-31 23:59:59");
         // An element with nothing set still takes its place in the array, as {}; dropping it
         // would change the length of the list.
         l.add_data();
       }),
       R"({"1":[{"1":"c1","2":"notice","4":[{"1":"zh-CN","2":"标题"},{"2":"Title \"quoted\"\n"}],"7":true,"9":"2026-12-31 23:59:59"},{}]})"},
      {"oneof member", build<pb::File>([](auto& f) { f.set_chunk(std::string("\0", 1)); }),
       R"({"2":"AA=="})"},
  };
  return cases;
}

TEST(StorageText, MessagesWriteToExactTextsAndReadBack) {
  for (const auto& c : textCases()) {
    SCOPED_TRACE(c.name);
    const auto message = c.make();
    EXPECT_EQ(net::toStorageText(*message), c.text);

    // New() makes an empty message of the same concrete type as the original, and the caller owns
    // it.
    std::unique_ptr<Message> back(message->New());
    std::string error;
    ASSERT_TRUE(net::fromStorageText(c.text, *back, &error)) << error;
    sameContent(*message, *back);
  }
}

// Reading is more lenient than writing. The expected message is built by code rather than text, so
// the result does not depend on the writer.
TEST(StorageText, ReadingAcceptsNumbersAsTextAndPassesOverWhatItDoesNotDefine) {
  struct Case {
    const char* text;
    std::function<void(pb::Connection::Stream&)> expected;
  };
  const Case cases[] = {
      {R"({"2":5})", [](auto& s) { s.set_timestamp(5); }},
      {R"({"2":"-7","6":"3"})", [](auto& s) {
         // Quoted numbers are taken for both fields, just as the case before takes an unquoted
         // number for the 64-bit timestamp.
         s.set_timestamp(-7);
         s.set_messagecode(3);
       }},
      {R"({"4":"undefined field","99":[1,2],"2":"1"})", [](auto& s) { s.set_timestamp(1); }},
      {R"({"1":77})", [](auto&) {}},
      {R"({"1":2,"3":{"2":"gap","1":"e"}})", [](auto& s) {
         // Keys may come in any order, and a number the nested message does not define, here 2, is
         // passed over there as well.
         s.set_action(pb::Connection::Stream::ACTION_DISCONNECT);
         s.mutable_onlineconfig()->set_serviceendpoint("e");
       }},
      {R"({"3":{}})", [](auto& s) { s.mutable_onlineconfig(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pb::Connection::Stream read;
    std::string error;
    ASSERT_TRUE(net::fromStorageText(c.text, read, &error)) << error;
    pb::Connection::Stream expected;
    c.expected(expected);
    sameContent(expected, read);
    // Presence of the nested message carries meaning of its own: {"3":{}} must set it even though
    // no field inside has a value.
    EXPECT_EQ(read.has_onlineconfig(), expected.has_onlineconfig());
  }

  // An enum number that is not defined is dropped from a list without failing the read. [4,40,5]
  // therefore leaves two entries, and index 1 holds the 5.
  pb::GlobalConfig::LoginMethods methods;
  ASSERT_TRUE(net::fromStorageText(R"({"2":[4,40,5]})", methods));
  ASSERT_EQ(methods.methods_size(), 2);
  EXPECT_EQ(methods.methods(1), pb::Auth::CREDENTIAL_EMAIL_CODE);
}

TEST(StorageText, TextsThatDoNotParseLeaveTheMessageEmpty) {
  const char* texts[] = {
      "",
      "not json",
      "[]",
      R"("text")",
      R"({"1":[{"1":"c1"}])",          // cut short
      R"({"one":[]})",                 // key is not a field number
      R"({"1":{"1":"c1"}})",           // repeated field not an array
      R"({"1":[{"7":"yes"}]})",        // bool as text
      R"({"1":[{"1":5}]})",            // string as number
      R"({"1":[{"4":[{"1":1}]}]})",    // nested string as number
      R"({"1":["not an object"]})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    pb::Campaign::List list;
    // Starts from a filled message, so the size check below shows that a failed read also removes
    // what was there before.
    list.add_data()->set_campaignid("old");
    std::string error;
    EXPECT_FALSE(net::fromStorageText(text, list, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(list.data_size(), 0);
  }
  // The variant that returns the message itself signals failure with an empty optional.
  EXPECT_FALSE(net::messageFromStorageText<pb::Campaign::List>("{").has_value());

  pb::Auth::TotpQrCode qr;
  // The percent sign is not in the Base64 alphabet.
  EXPECT_FALSE(net::fromStorageText(R"({"1":"%%%"})", qr));
  pb::Space::Summary summary;
  // A number given as text must be numeric to its end; the leading 12 is not enough.
  EXPECT_FALSE(net::fromStorageText(R"({"5":"12a"})", summary));
  // Above 2147483647, the largest int32, so the read fails instead of wrapping around. The
  // fraction on the next line is likewise refused rather than rounded.
  EXPECT_FALSE(net::fromStorageText(R"({"5":3000000000})", summary));
  EXPECT_FALSE(net::fromStorageText(R"({"5":1.5})", summary));
}

}  // namespace
