/*
 * Fixes the byte layout of a message payload: a type, then key=value tokens, with 0x1F between the
 * parts and an optional blob at the end. A table of payloads sets what decoding accepts, and the
 * encoding tests compare exact bytes and read them back. The rest covers field lookup, the lenient
 * reading of integers and the ready-made replies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_service/ipc/message.h"
#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {
namespace {

// Both helpers copy by length, so zero bytes inside a payload or blob survive the conversion.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// One row of the grammar table. With ok false only the refusal is checked, so what a failed decode
// leaves in the message is not fixed here.
struct DecodeCase {
  const char* name;
  std::string payload;
  bool ok;
  std::string type;
  std::vector<MessageField> fields;
  std::string blob;
};

TEST(MessageDecode, PayloadGrammar) {
  using namespace std::string_literals;
  // One trailing separator is tolerated, but two in a row form an empty token and fail. From
  // "blob=" on, the rest is raw data, so separators there do not split. Literals are cut before
  // "b", which would extend the \x1F escape, and the s suffix keeps the text after a \0.
  const std::vector<DecodeCase> cases = {
      {"type only", "getState", true, "getState", {}, ""},
      {"trailing separator after type", "getState\x1F", true, "getState", {}, ""},
      {"trailing separator after field", "stop\x1Freason=user\x1F", true, "stop",
       {{"reason", "user"}}, ""},
      {"fields in order", "a\x1Fk=v\x1Fn=1", true, "a", {{"k", "v"}, {"n", "1"}}, ""},
      {"empty key", "a\x1F=v", true, "a", {{"", "v"}}, ""},
      {"empty value", "a\x1Fk=", true, "a", {{"k", ""}}, ""},
      {"value keeps later equals", "a\x1Fk=v=w", true, "a", {{"k", "v=w"}}, ""},
      {"duplicate keys both kept", "a\x1Fk=1\x1Fk=2", true, "a", {{"k", "1"}, {"k", "2"}}, ""},
      {"key starting with blob", "a\x1F" "blobby=1", true, "a", {{"blobby", "1"}}, ""},
      {"blob after fields", "a\x1Fk=v\x1F" "blob=\x01\x02", true, "a", {{"k", "v"}}, "\x01\x02"},
      {"empty blob at the end", "a\x1F" "blob=", true, "a", {}, ""},
      {"blob keeps separators and zero bytes", "a\x1F" "blob=x\x1Fk=v=\0\xFF"s, true, "a", {},
       "x\x1Fk=v=\0\xFF"s},
      {"empty payload", "", false, "", {}, ""},
      {"empty type", "\x1Fk=v", false, "", {}, ""},
      {"two separators in a row", "a\x1F\x1Fk=v", false, "", {}, ""},
      {"two separators at the end", "a\x1Fk=v\x1F\x1F", false, "", {}, ""},
      {"token without equals", "a\x1Fnoequals", false, "", {}, ""},
      {"blob without equals", "a\x1Fk=v\x1F" "blob", false, "", {}, ""},
  };
  for (const DecodeCase& c : cases) {
    Message m;
    // Decoding starts from a filled message, which shows that old type, fields and blob are
    // replaced and not added to.
    m.type = "stale";
    m.addField("stale", "1");
    m.blob = {9};
    ASSERT_EQ(Message::decode(bytes(c.payload), m), c.ok) << c.name;
    if (!c.ok) {
      continue;
    }
    EXPECT_EQ(m.type, c.type) << c.name;
    EXPECT_EQ(m.fields, c.fields) << c.name;
    EXPECT_EQ(text(m.blob), c.blob) << c.name;
  }
}

TEST(MessageEncode, LaysOutTypeFieldsAndBlob) {
  Message m;
  m.type = "applyConfig";
  m.addField("generation", "7");
  m.addField("provider", "wireguard");
  // The blob holds the separator, an equals sign and a zero byte. They are written without
  // escaping, which works because the blob comes last and runs to the end of the payload.
  m.blob = {0x1F, '=', 0x00, 0xFF};
  using namespace std::string_literals;
  EXPECT_EQ(text(m.encode()), "applyConfig\x1Fgeneration=7\x1Fprovider=wireguard\x1F" "blob=\x1F=\0\xFF"s);

  Message decoded;
  ASSERT_TRUE(Message::decode(m.encode(), decoded));
  EXPECT_EQ(decoded, m);
}

TEST(MessageEncode, EmptyPartsWriteNothing) {
  EXPECT_TRUE(Message{}.encode().empty());
  Message m;
  m.type = "getStats";
  EXPECT_EQ(text(m.encode()), "getStats");  // empty blob: no "blob=" token
}

// Encoding does not refuse "blob" as a field key. The payload becomes "a", "blob=x", "k=v", and
// decoding takes everything after "blob=" as raw bytes, so field k ends up inside the blob and the
// round trip changes the message.
TEST(MessageEncode, FieldNamedBlobSwallowsTheRest) {
  Message m;
  m.type = "a";
  m.addField("blob", "x");
  m.addField("k", "v");
  Message decoded;
  ASSERT_TRUE(Message::decode(m.encode(), decoded));
  EXPECT_TRUE(decoded.fields.empty());
  EXPECT_EQ(text(decoded.blob), "x\x1Fk=v");
}

// Keys are compared with case. stringField gives "" both for a missing key and for an empty value;
// find tells a missing key apart by returning null.
TEST(MessageFields, AccessorsSeeOnlyTheFirstOfRepeatedKeys) {
  Message m;
  m.type = "a";
  m.addField("k", "first");
  m.addField("K", "other case");
  m.addField("k", "second");
  m.addField("empty", "");
  ASSERT_NE(m.find("k"), nullptr);
  EXPECT_EQ(*m.find("k"), "first");
  EXPECT_EQ(m.stringField("k"), "first");
  EXPECT_EQ(m.stringField("K"), "other case");
  EXPECT_EQ(m.find("missing"), nullptr);
  EXPECT_EQ(m.stringField("missing"), "");
  EXPECT_EQ(m.stringField("empty"), "");
  EXPECT_EQ(m.fields.size(), 4u);
}

TEST(MessageFields, IntFieldForms) {
  // No row expects -42 as a parsed number, so a fallback cannot be mistaken for a result.
  constexpr std::int64_t kDefault = -42;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::optional<std::string> value;  // nullopt: field absent
    std::int64_t expected;
  };
  // Leading white space is skipped, one sign is allowed, and digits are read up to the first other
  // character: "3.9" gives 3 and "0x1F" stops at x and gives 0. Without a digit, or outside the
  // 64-bit range, the default is returned and not a clamped value. Leading zeros do not count
  // towards overflow.
  const std::vector<Case> cases = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"42", 42},
      {"007", 7},
      {"  42", 42},
      {"\t\n\v\f\r42", 42},
      {"42  ", 42},
      {"+7", 7},
      {"-7", -7},
      {"12abc", 12},
      {"3.9", 3},
      {"0x1F", 0},
      {"abc", kDefault},
      {"   ", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"- 5", kDefault},
      {"+-5", kDefault},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kDefault},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kDefault},
      {"99999999999999999999999", kDefault},
      {"00000000000000000000009223372036854775807", kMax},
  };
  for (const Case& c : cases) {
    Message m;
    m.type = "a";
    // An unrelated field is present in every row, so a lookup that ignored the key would return 1
    // where the default is expected.
    m.addField("other", "1");
    if (c.value) {
      m.addField("n", *c.value);
    }
    EXPECT_EQ(m.intField("n", kDefault), c.expected) << "value: '" << c.value.value_or("<absent>") << "'";
  }
}

TEST(ReplyBuilders, FieldsInOrder) {
  EXPECT_EQ(text(makeOkResponse().encode()), "response\x1Fok=1");
  EXPECT_EQ(text(makeErrorResponse("ipcMalformed").encode()),
            "response\x1Fok=0\x1F" "error=ipcMalformed");
  const Message error = makeErrorResponse("staleGeneration");
  EXPECT_EQ(error.type, "response");
  EXPECT_EQ(error.fields, (std::vector<MessageField>{{"ok", "0"}, {"error", "staleGeneration"}}));
  EXPECT_TRUE(error.blob.empty());
}

}  // namespace
}  // namespace tunnelsvc
