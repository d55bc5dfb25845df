// Standard encoding of manager messages, checked against bytes worked out by hand.

#include "app/shared/generated/manager_client.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pb = manager::v25::client;

// Checks protobuf messages in both directions: set fields must give exact bytes, and exact bytes
// must give the right fields and presence. wireCases() fills each message, serializes it on the
// spot and stores the result beside bytes worked out by hand; the first test compares the two as
// hex text. The other tests start from hand-written bytes, parse them and read the message back.
// In those bytes a field opens with a key, its number times eight plus its wire type, so field 1
// with a length-delimited value starts with 0x0a.
std::string bytes(std::initializer_list<unsigned char> values) {
  return std::string(values.begin(), values.end());
}

// Turns each byte into two digits and a space, so 0x0a becomes "0a " and a failed comparison
// prints readable bytes. The loop variable must stay unsigned: a negative char would shift to a
// negative index into digits.
std::string hex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

struct WireCase {
  const char* name;
  std::string encoded;
  std::string expected;
};

std::vector<WireCase> wireCases() {
  std::vector<WireCase> cases;

  cases.push_back({"Empty", pb::Empty().SerializeAsString(), ""});
  cases.push_back({"request with nothing set", pb::Connection::CreateReq().SerializeAsString(), ""});

  {
    pb::ServiceNode::Info node;
    node.set_id("n1");
    // 443 is 3 * 128 + 59: the low seven bits 0x3b get the continuation bit and become 0xbb, then
    // 0x03 follows. 8443 is 65 * 128 + 123, which gives 0xfb 0x41.
    node.add_probeports(443);
    node.add_probeports(8443);
    // field 1 "n1"; field 6 packed: 443 = bb 03, 8443 = fb 41
    cases.push_back({"packed repeated int32", node.SerializeAsString(),
                     bytes({0x0a, 0x02, 'n', '1', 0x32, 0x04, 0xbb, 0x03, 0xfb, 0x41})});
  }
  {
    pb::GlobalConfig::LoginMethods methods;
    methods.set_selfregistration(true);
    methods.add_methods(pb::Auth::CREDENTIAL_PHONE_CODE);
    methods.add_methods(pb::Auth::CREDENTIAL_EMAIL_CODE);
    cases.push_back({"packed repeated enum", methods.SerializeAsString(),
                     bytes({0x08, 0x01, 0x12, 0x02, 0x04, 0x05})});
  }
  {
    pb::GlobalConfig::Version version;
    // Strings cannot be packed, so the key 0x22 (field 4, length-delimited) comes again before the
    // second element.
    version.add_forceupdates("1.2");
    version.add_forceupdates("3");
    cases.push_back({"repeated string, one occurrence per element", version.SerializeAsString(),
                     bytes({0x22, 0x03, '1', '.', '2', 0x22, 0x01, '3'})});
  }
  {
    pb::Device::List list;
    // Two lengths are nested here: the outer 0x0a 0x03 announces three bytes, which are the inner
    // id field 0x0a 0x01 'a'.
    list.add_deviceinfos()->set_id("a");
    list.add_deviceinfos()->set_id("b");
    cases.push_back({"repeated message", list.SerializeAsString(),
                     bytes({0x0a, 0x03, 0x0a, 0x01, 'a', 0x0a, 0x03, 0x0a, 0x01, 'b'})});
  }
  {
    pb::Auth::Code code;
    // The field tracks presence, so setting it to its default still writes key and value. The
    // plain scalar further down has no presence and leaves nothing.
    code.set_result(0);
    cases.push_back({"optional scalar set to zero is written", code.SerializeAsString(), bytes({0x08, 0x00})});
  }
  {
    pb::Auth::Code code;
    code.set_next(30);
    cases.push_back({"second optional scalar alone", code.SerializeAsString(), bytes({0x18, 0x1e})});
  }
  {
    pb::Auth::FlowChallengeResult result;
    result.set_result(0);
    cases.push_back({"plain scalar set to zero is not written", result.SerializeAsString(), ""});
  }
  {
    pb::File frame;
    frame.set_chunk(std::string("\x01\x02", 2));
    cases.push_back({"oneof chunk", frame.SerializeAsString(), bytes({0x12, 0x02, 0x01, 0x02})});
    // A oneof holds one member at a time: touching metadata drops the chunk set above, so the same
    // frame now encodes without field 2.
    frame.mutable_metadata()->set_filename("a");
    cases.push_back({"oneof metadata replaces the chunk", frame.SerializeAsString(),
                     bytes({0x0a, 0x03, 0x0a, 0x01, 'a'})});
  }
  {
    pb::Access access;
    // The 64 bits of -1 are all ones. Seven bits go into each byte, so nine bytes of 0xff carry 63
    // bits and a final 0x01 carries the last.
    access.set_trafficleft(-1);
    cases.push_back({"negative int64 takes ten bytes", access.SerializeAsString(),
                     bytes({0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})});
  }
  {
    pb::Connection::ProbeInfo probe;
    // 1.5 is 0x3ff8000000000000 as a double; its lowest byte goes first, after the key 0x11 for
    // field 2 with a 64-bit value.
    probe.set_latency(1.5);
    cases.push_back({"double is 64-bit little endian", probe.SerializeAsString(),
                     bytes({0x11, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f})});
  }
  {
    pb::Connection::Stream frame;
    frame.set_action(pb::Connection::Stream::ACTION_CONNECT);
    frame.set_timestamp(1);
    frame.mutable_onlineconfig()->set_serviceendpoint("h:1");
    cases.push_back({"nested message", frame.SerializeAsString(),
                     bytes({0x08, 0x01, 0x10, 0x01, 0x1a, 0x05, 0x0a, 0x03, 'h', ':', '1'})});
  }
  {
    pb::Connection::Stream::OnlineConfig config;
    // SSH is set first on purpose: the output follows field numbers, so WireGuard's field 7 (0x3a)
    // still comes before SSH's field 8 (0x42).
    config.mutable_ssh()->set_servicepublickey("k");
    config.mutable_wireguard()->set_servicepublickey("k");
    // ssh (field 8) has the key in its field 3, wireguard (field 7) in its field 1
    cases.push_back({"SSH and WireGuard field order", config.SerializeAsString(),
                     bytes({0x3a, 0x03, 0x0a, 0x01, 'k', 0x42, 0x03, 0x1a, 0x01, 'k'})});
  }
  {
    // One entry only, because the order in which several map entries are serialized is not fixed.
    pb::Network::Info network;
    (*network.mutable_displaynames())["en"] = "N";
    // field 10, entry {1: "en", 2: "N"}
    cases.push_back({"map entry", network.SerializeAsString(),
                     bytes({0x52, 0x07, 0x0a, 0x02, 'e', 'n', 0x12, 0x01, 'N'})});
  }
  return cases;
}

TEST(ManagerWireEncoding, MessagesEncodeToHandComputedBytes) {
  for (const auto& c : wireCases()) {
    EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.name;
  }
}

TEST(ManagerWireEncoding, PackedFieldDecodesFromPackedAndUnpackedForm) {
  const std::string packed = bytes({0x32, 0x04, 0xbb, 0x03, 0xfb, 0x41});
  // The unpacked form repeats the key 0x30 (field 6, varint) before each number, where the packed
  // form has one key 0x32 and a length of four bytes. A parser has to accept both.
  const std::string unpacked = bytes({0x30, 0xbb, 0x03, 0x30, 0xfb, 0x41});
  for (const auto& encoded : {packed, unpacked}) {
    pb::ServiceNode::Info node;
    ASSERT_TRUE(node.ParseFromString(encoded));
    ASSERT_EQ(node.probeports_size(), 2);
    EXPECT_EQ(node.probeports(0), 443);
    EXPECT_EQ(node.probeports(1), 8443);
  }
}

TEST(ManagerWireEncoding, PresenceOfOptionalScalarsAndMessages) {
  pb::Auth::Code code;
  ASSERT_TRUE(code.ParseFromString(bytes({0x08, 0x00})));
  EXPECT_TRUE(code.has_result());
  EXPECT_EQ(code.result(), 0);
  EXPECT_FALSE(code.has_next());

  pb::Auth::Code empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_FALSE(empty.has_result());

  // Reading an absent message field gives an empty message without attaching it.
  pb::Connection::Stream frame;
  ASSERT_TRUE(frame.ParseFromString(bytes({0x08, 0x01})));
  EXPECT_FALSE(frame.has_onlineconfig());
  EXPECT_EQ(frame.onlineconfig().serviceendpoint(), "");
  EXPECT_FALSE(frame.has_onlineconfig());
  // Writing the frame again gives the input bytes, so the read above left no empty field 3 behind.
  EXPECT_EQ(frame.SerializeAsString(), bytes({0x08, 0x01}));

  pb::File file;
  // A chunk of length zero still selects its oneof member: the case is known from the key, not
  // from the content.
  ASSERT_TRUE(file.ParseFromString(bytes({0x12, 0x00})));
  EXPECT_EQ(file.content_case(), pb::File::kChunk);
  EXPECT_FALSE(file.has_metadata());
}

}  // namespace
