// Round trips, exact bytes and refused input of the standard message codec.
#include "ui_engine/codec/standard_codec.h"

#include <gtest/gtest.h>

#include <limits>

namespace uiengine {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Builds `depth` lists around the number 1: nested(1) is [1] and nested(3) is [[[1]]]. A depth
// below 1 still gives one list.
Value nested(int depth) {
  Value v = ValueList{Value(1)};
  for (int i = 1; i < depth; ++i) {
    v = ValueList{std::move(v)};
  }
  return v;
}

TEST(StandardCodec, EveryKindRoundTrips) {
  // NaN is left out because it does not equal itself, so the comparison below would fail even
  // after a correct round trip.
  const std::vector<Value> values = {
      Value(),
      Value(true),
      Value(false),
      Value(std::int32_t{0}),
      Value(std::numeric_limits<std::int32_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(std::int64_t{-1}),
      Value(3.5),
      Value(-0.0),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value("wait_connection"),
      Value("连接成功 ✓"),
      Value(std::string(300, 'x')),      // 254 + uint16 size
      Value(std::string(70000, 'y')),    // 255 + uint32 size
      Value(std::string("a\0b", 3)),
      Value(Bytes{}),
      Value(Bytes{0, 1, 254, 255}),
      Value(Int32List{-1, 0, 7}),
      Value(Int64List{std::numeric_limits<std::int64_t>::min(), 5}),
      Value(Float32List{1.5f, -2.25f}),
      Value(Float64List{0.1, 1e300}),
      Value(ValueList{}),
      Value(ValueList{Value(), Value("a"), Value(Bytes{9}), Value(ValueList{Value(2.0)})}),
      Value(ValueMap{}),
      Value(ValueMap{{"method", "onConfig"}, {"data", ValueMap{{"generation", std::int64_t{7}}}}}),
      Value(ValueMap{{std::int32_t{1}, "one"}, {Value(), true}, {ValueList{Value(1)}, Float64List{2.0}}}),
      nested(kMaxNestingDepth),
  };
  for (const auto& value : values) {
    const auto bytes = encodeValue(value);
    const auto decoded = decodeValue(bytes);
    ASSERT_TRUE(decoded.ok()) << describe(value) << ": " << decoded.error().reason;
    EXPECT_EQ(decoded.value(), value) << describe(value);
    // The kind has to survive as well: the int64 value -1 must not come back as an int32, although
    // it would fit.
    EXPECT_EQ(decoded.value().kind(), value.kind());
  }
}

TEST(StandardCodec, KeepsMapOrderAndDuplicateKeysAsSent) {
  // Some receivers read keys in the order they were inserted; nothing is sorted.
  const QByteArray bytes = hex("0d03" "070162" "0301000000" "070161" "0302000000" "070162" "0303000000");
  const auto decoded = decodeValue(bytes);
  ASSERT_TRUE(decoded.ok());
  const auto& map = *decoded.value().map();
  // The bytes hold b=1, a=2, b=3, and the decoder must not merge the second "b" into the first.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(*map.entries()[0].key.string(), "b");
  EXPECT_EQ(*map.entries()[1].key.string(), "a");
  EXPECT_EQ(map.find("b")->toInt(), 1);  // the first of duplicate keys is found
  // Encoding again gives identical bytes, so neither the order nor the repeated key is lost on the
  // way back.
  EXPECT_EQ(encodeValue(decoded.value()), bytes);
}

TEST(StandardCodec, EncodesExactBytes) {
  // A null `bytes` marks a case too long to write out; the loop then checks only the head and the
  // total size.
  struct Case {
    const char* name;
    Value value;
    const char* bytes;
  };
  // Numbers are little-endian: -2 as int32 is fe ff ff ff, and 1 << 32 as int64 has its only set
  // bit in the fifth byte, 00 00 00 00 01 00 00 00.
  const Case cases[] = {
      {"null", Value(), "00"},
      {"true", Value(true), "01"},
      {"false", Value(false), "02"},
      {"int32", Value(std::int32_t{-2}), "03feffffff"},
      {"int64", Value(std::int64_t{1} << 32), "040000000001000000"},
      // type byte at 0, padding to offset 8
      {"double", Value(1.0), "06" "00000000000000" "000000000000f03f"},
      {"string", Value("ok"), "07026f6b"},
      {"long string size", Value(std::string(254, 'a')), nullptr},
      {"bytes", Value(Bytes{1, 2}), "08020102"},
      // type, size, then padding to offset 4
      {"int32 list", Value(Int32List{1}), "0901" "0000" "01000000"},
      {"float32 list", Value(Float32List{1.0f}), "0e01" "0000" "0000803f"},
      {"int64 list", Value(Int64List{1}), "0a01" "000000000000" "0100000000000000"},
      {"list", Value(ValueList{Value(), Value(true)}), "0c020001"},
      {"map", Value(ValueMap{{"enabled", true}}), "0d010707656e61626c656401"},
  };
  for (const auto& c : cases) {
    const auto bytes = encodeValue(c.value);
    if (c.bytes != nullptr) {
      EXPECT_EQ(bytes.toHex(), hex(c.bytes).toHex()) << c.name;
    } else {
      // A size of 254 no longer fits the single size byte, because fe is the marker for a uint16
      // size. The head is therefore type 07, marker fe and size fe 00, which is 4 bytes before the
      // 254 letters.
      EXPECT_EQ(bytes.left(4).toHex(), QByteArray("07fefe00")) << c.name;
      EXPECT_EQ(bytes.size(), 4 + 254) << c.name;
    }
  }
}

TEST(StandardCodec, AlignsNestedTypedListsFromTheMessageStart) {
  // list(1) -> float64 list at offset 2: size at 3, padding to 8.
  const auto bytes = encodeValue(Value(ValueList{Value(Float64List{2.0})}));
  // Four padding bytes fill offsets 4 to 7. Counted from the inner list's own start there would be
  // six, so this tells the two ways of aligning apart.
  EXPECT_EQ(bytes.toHex(), hex("0c01" "0b01" "00000000" "0000000000000040").toHex());
}

TEST(StandardCodec, RefusesMalformedInput) {
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // Every even byte is the list type and every odd byte the size 1, which makes 50000 lists inside
  // each other. A decoder that recurses without a limit could run out of stack here.
  QByteArray bomb(100000, char(wire::List));  // list of list of list ...
  for (int i = 1; i < bomb.size(); i += 2) {
    bomb[i] = 1;
  }
  QByteArray mapBomb;
  for (int i = 0; i < 200; ++i) {
    // Each round adds a map with one entry and a null key; the next map is that entry's value.
    mapBomb += hex("0d0100");  // {null: {null: ...
  }
  // Both bombs also end in an unfinished container, so the last row alone tests the depth limit by
  // itself. Together with nested(kMaxNestingDepth) in the round trip test it fixes the exact
  // boundary. The list with too many items claims 65536 (ff, then 00 00 01 00) and brings a single
  // byte.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"unknown type byte", hex("0f")},
      {"reserved type byte 5", hex("05")},
      {"type byte 255", hex("ff")},
      {"truncated int32", hex("030100")},
      {"truncated int64", hex("0401020304050607")},
      {"truncated double padding", hex("060000")},
      {"truncated double", hex("06000000000000000000")},
      {"string size past the end", hex("07056f6b")},
      {"truncated uint16 size", hex("07fe01")},
      {"truncated uint32 size", hex("07ff0100")},
      {"huge uint32 size", hex("07ffffffffff41")},
      {"bytes past the end", hex("0803")},
      {"int32 list past the end", hex("09020000" "01000000")},
      {"int64 list with huge size", hex("0affffffff7f" "0000")},
      {"list claims more items than bytes", hex("0cff00000100" "00")},
      {"map missing a value", hex("0d01" "00")},
      {"list item unknown", hex("0c02" "00" "63")},
      {"trailing bytes", hex("0000")},
      {"list nesting bomb", bomb},
      {"map nesting bomb", mapBomb},
      {"one level too deep", encodeValue(nested(kMaxNestingDepth + 1))},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeValue(c.bytes);
    EXPECT_FALSE(decoded.ok()) << c.name;
    if (!decoded.ok()) {
      EXPECT_FALSE(decoded.error().reason.empty()) << c.name;
      // The offset may equal the size, which is where input that stops too early ends. For empty
      // input it has to be 0.
      EXPECT_LE(decoded.error().offset, static_cast<std::size_t>(c.bytes.size())) << c.name;
    }
  }
}

TEST(StandardCodec, DecodedValueIsACopyOfTheMessage) {
  QByteArray bytes = encodeValue(Value(ValueMap{{"key", "value"}}));
  auto decoded = decodeValue(bytes);
  ASSERT_TRUE(decoded.ok());
  // Overwrites the message after decoding. A decoded string that still pointed into this buffer
  // would now read as zeros.
  bytes.fill('\0');
  EXPECT_EQ(*decoded.value().map()->find("key")->string(), "value");
}

// The encoder grows its buffer itself: a message that outgrows it many times,
// with aligned lists at every offset, comes back as it went.
TEST(StandardCodec, AMessageThatOutgrowsItsBufferComesBackWhole) {
  // The lengths repeat with periods 37, 5 and 3, so the double lists start at shifting offsets and
  // need different padding. The 1800 items also push the list's own size into the uint16 form.
  ValueList items;
  for (int i = 0; i < 600; ++i) {
    items.push_back(Value(std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26))));
    // Parentheses choose the count and fill value constructor: i = 7 gives two elements of 3.5.
    // Braces would make a list of those two numbers instead.
    items.push_back(Value(Float64List(static_cast<std::size_t>(i % 5), i * 0.5)));
    // The fill byte wraps at 256, so i = 301 gives one byte of value 45.
    items.push_back(Value(Bytes(static_cast<std::size_t>(i % 3), static_cast<std::uint8_t>(i))));
  }
  const Value value(ValueMap{{"privateKey", Bytes(32, 7)}, {"items", std::move(items)}});
  const auto decoded = decodeValue(encodeValue(value));
  ASSERT_TRUE(decoded.ok()) << decoded.error().reason;
  EXPECT_EQ(decoded.value(), value);
}

TEST(ValueModel, WipeZeroesEveryTextAndListInPlace) {
  Value value(ValueMap{{"privateKey", Bytes{1, 2, 3}},
                       {"nested", ValueList{Value("secret"), Value(Int32List{5, 6}), Value(Float64List{1.5})}},
                       {"count", std::int32_t{4}}});
  // Contents are zeroed but lengths stay, so "secret" becomes six NUL characters. Map keys are
  // left alone, which is why the lookups below still work.
  value.wipe();
  const ValueMap& map = *value.map();
  EXPECT_EQ(*map.find("privateKey")->as<Bytes>(), (Bytes{0, 0, 0}));
  const ValueList& nested = *map.find("nested")->list();
  EXPECT_EQ(*nested[0].string(), std::string(6, '\0'));
  EXPECT_EQ(*nested[1].as<Int32List>(), (Int32List{0, 0}));
  EXPECT_EQ(*nested[2].as<Float64List>(), (Float64List{0.0}));
  EXPECT_EQ(map.find("count")->toInt(), 4) << "numbers are no secret and stay";
}

TEST(ValueModel, LooksUpAndConverts) {
  ValueMap map{{"generation", std::int32_t{3}}, {"wide", std::int64_t{1} << 40}, {"ratio", 0.5}};
  // Replaces the value in place and with it the kind: the int32 3 becomes an int64 4, still the
  // first entry, and is described as 4L. The new key "stage" goes to the end, giving 4 entries.
  map.set("generation", std::int64_t{4});
  map.set("stage", "connected");
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.find("generation")->toInt(), 4);
  EXPECT_EQ(map.find("wide")->toInt(), std::int64_t{1} << 40);
  EXPECT_EQ(map.find("generation")->toDouble(), 4.0);
  // A double is not truncated to an integer, while the line above shows that an integer does
  // convert to a double.
  EXPECT_EQ(map.find("ratio")->toInt(), std::nullopt);
  EXPECT_EQ(map.find("stage")->toQString(), QStringLiteral("connected"));
  EXPECT_EQ(map.find("missing"), nullptr);
  // Text is stored as UTF-8: two characters of three bytes each.
  EXPECT_EQ(Value(QStringLiteral("日志")).string()->size(), 6u);
  // A string literal converts to bool more readily than to std::string under C++ overload rules,
  // so Value needs a way to take it as text.
  EXPECT_EQ(Value("x").kind(), ValueKind::String);  // not bool
  EXPECT_EQ(describe(Value(map)), "{generation: 4L, wide: 1099511627776L, ratio: 0.5, stage: connected}");
}

}  // namespace
}  // namespace uiengine
