// The readers of relayed event values take anything the plug-in may send and
// answer a default instead of failing.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/yarv/grpc_stream/desktop/grpc_stream_event_convert.h"

using namespace yarv::stream_event;
using uiengine::Bytes;
using uiengine::Value;
using uiengine::ValueList;
using uiengine::ValueMap;

namespace {

// Checks how loosely typed event values become numbers, bytes, maps and log text. Each NumberCase
// row sends one input through three number readers whose fallbacks differ: safeToInt answers -1,
// safeToInt64 and safeToDouble answer 0. The readers of bytes and maps answer an empty optional
// instead, and safeToJsonMap takes its JSON as bytes or as a list of integers, the forms
// safeToBytes also accepts.
struct NumberCase {
  std::string name;
  std::optional<Value> value;  // none: the key is missing
  int64_t asInt;
  int64_t asInt64;
  double asDouble;
};

TEST(GrpcStreamEventConvert, NumbersFromEveryForm) {
  // 2^40 does not fit into 32 bits, so this row shows that safeToInt also keeps the full 64-bit
  // range.
  const int64_t big = int64_t{1} << 40;
  // Text is read differently by type: "0x1F" is 1*16+15=31 for the integer readers but 0 as a
  // double, while "2.5" and "1e3" are numbers only as doubles. The text 9223372036854775808 is one
  // past the largest int64_t, so the integer readers fall back and the double reader takes it.
  const std::vector<NumberCase> cases = {
      {"missing", std::nullopt, -1, 0, 0},
      {"null", Value(), -1, 0, 0},
      {"int32", Value(int32_t{7}), 7, 7, 7},
      {"int64", Value(big), big, big, static_cast<double>(big)},
      {"negative", Value(int32_t{-5}), -5, -5, -5},
      {"double truncated", Value(1.9), 1, 1, 1.9},
      {"negative double truncated", Value(-2.7), -2, -2, -2.7},
      {"decimal text", Value("42"), 42, 42, 42},
      {"text with blanks", Value(" 12 "), 12, 12, 12},
      {"signed text", Value("-8"), -8, -8, -8},
      {"hex text", Value("0x1F"), 31, 31, 0},
      {"upper-case hex text", Value("0XfF"), 255, 255, 0},
      {"negative hex text", Value("-0x10"), -16, -16, 0},
      {"bare 0x", Value("0x"), -1, 0, 0},
      {"decimal fraction text", Value("2.5"), -1, 0, 2.5},
      {"exponent text", Value("1e3"), -1, 0, 1000},
      {"word", Value("five"), -1, 0, 0},
      {"empty text", Value(""), -1, 0, 0},
      {"beyond 64 bits", Value("9223372036854775808"), -1, 0, 9223372036854775808.0},
      {"lowest 64-bit", Value("-9223372036854775808"), std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
      {"boolean", Value(true), -1, 0, 0},
      {"list", Value(ValueList{Value(1)}), -1, 0, 0},
      {"map", Value(ValueMap{{"a", 1}}), -1, 0, 0},
      {"not a number", Value(std::numeric_limits<double>::quiet_NaN()), -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing key reaches the readers as a null pointer, a present null as an empty Value. Both
    // give the fallback.
    const Value* v = c.value ? &*c.value : nullptr;
    EXPECT_EQ(safeToInt(v), c.asInt);
    EXPECT_EQ(safeToInt64(v), c.asInt64);
    // EXPECT_DOUBLE_EQ never accepts a NaN, so the double column of this row is not compared.
    if (c.name == "not a number") continue;
    EXPECT_DOUBLE_EQ(safeToDouble(v), c.asDouble);
  }
  // Converting 1e300 straight to int64_t would be undefined behaviour, so the reader has to limit
  // the value first.
  EXPECT_EQ(safeToInt(Value(1e300)), std::numeric_limits<int64_t>::max()) << "held inside the range";
}

TEST(GrpcStreamEventConvert, BytesFromArraysTypedListsAndIntegerLists) {
  EXPECT_EQ(safeToBytes(Value(Bytes{1, 2, 255})), (Bytes{1, 2, 255}));
  EXPECT_EQ(safeToBytes(Value(Bytes{})), Bytes{});
  // 300 is 256+44 and leaves 44, and -1 has all bits set and leaves 255.
  EXPECT_EQ(safeToBytes(Value(ValueList{Value(10), Value(int64_t{300}), Value(-1)})), (Bytes{10, 44, 255}))
      << "each item's low byte";
  EXPECT_EQ(safeToBytes(Value(ValueList{})), Bytes{});

  // Another typed list: the bytes of its buffer, as they lie in memory.
  const uiengine::Int32List words{0x04030201, 0x08070605};
  // The expected bytes are copied from memory rather than written out, so the check holds for
  // either byte order.
  Bytes expected(8);
  std::memcpy(expected.data(), words.data(), 8);
  EXPECT_EQ(safeToBytes(Value(words)), expected);
  EXPECT_EQ(safeToBytes(Value(uiengine::Float64List{1.0}))->size(), 8u);

  // One item that is no integer refuses the whole list, and the double 2.0 counts as such although
  // its value is whole.
  for (const Value& refused : {Value(), Value("AQID"), Value(3), Value(ValueList{Value(1), Value("2")}),
                               Value(ValueList{Value(1), Value(2.0)}), Value(ValueMap{{"0", 1}})}) {
    SCOPED_TRACE(uiengine::describe(refused));
    EXPECT_FALSE(safeToBytes(refused).has_value());
  }
  EXPECT_FALSE(safeToBytes(nullptr).has_value());
}

TEST(GrpcStreamEventConvert, MapsFromMapsAndJsonBytes) {
  const ValueMap map{{"a", 1}, {"b", "x"}};
  EXPECT_EQ(safeCastMap(Value(map)), map);
  ValueMap numericKey;
  numericKey.append(Value(1), Value("x"));
  EXPECT_FALSE(safeCastMap(Value(numericKey)).has_value()) << "a key that is no text";
  EXPECT_FALSE(safeCastMap(Value("{}")).has_value());

  auto bytesOf = [](const std::string& text) { return Value(Bytes(text.begin(), text.end())); };
  const auto json = safeToJsonMap(bytesOf(R"({"n":5,"big":9007199254740993,"f":1.5,"s":"é","l":[1,"x"],"o":{"k":null}})"));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(safeToInt(json->find("n")), 5);
  // 9007199254740993 is 2^53+1, which a double cannot hold. It would come back as 9007199254740992
  // if integers were parsed through double.
  EXPECT_EQ(safeToInt64(json->find("big")), 9007199254740993) << "large integers stay exact";
  EXPECT_DOUBLE_EQ(safeToDouble(json->find("f")), 1.5);
  EXPECT_EQ(textOf(json->find("s")), "é");
  EXPECT_EQ(json->find("l")->list()->size(), 2u);
  EXPECT_TRUE(json->find("o")->map()->find("k")->isNull());
  // The keys come out in the order of the JSON text, not sorted.
  EXPECT_EQ(eventKeys(Value(*json)), "n,big,f,s,l,o");

  // JSON text as an integer list reads the same way.
  const std::string small = R"({"messageCode":7})";
  ValueList items;
  // Reading as unsigned char keeps bytes above 127 from turning into negative list items.
  for (unsigned char c : small) items.push_back(Value(int32_t{c}));
  EXPECT_EQ(safeToInt(safeToJsonMap(Value(items))->find("messageCode")), 7);

  EXPECT_EQ(safeToJsonMap(Value(map)), map) << "a map needs no decoding";
  // Refused are JSON whose top level is no object, cut-off or malformed JSON, and bytes that are
  // not UTF-8: 0xC3 needs a continuation byte, which 0x28 is not. JSON as plain text is refused
  // too; it has to arrive as bytes.
  for (const Value& refused : {bytesOf("[1,2]"), bytesOf("\"text\""), bytesOf("{\"a\":"), bytesOf("not json"),
                               Value(Bytes{'{', '"', 'a', '"', ':', '"', 0xC3, 0x28, '"', '}'}), Value(R"({"a":1})"),
                               Value(), Value(5)}) {
    SCOPED_TRACE(uiengine::describe(refused));
    EXPECT_FALSE(safeToJsonMap(refused).has_value());
  }
}

// For a value that is no map, eventKeys answers its type name, so a log line still tells what
// arrived; an empty map gives empty text.
TEST(GrpcStreamEventConvert, EventKeysAndTextForLogLines) {
  EXPECT_EQ(eventKeys(Value(ValueMap{{"method", "x"}, {"data", 1}})), "method,data");
  EXPECT_EQ(eventKeys(Value(ValueMap{})), "");
  EXPECT_EQ(eventKeys(Value("setUp")), "String");
  EXPECT_EQ(eventKeys(Value(ValueList{})), "List");
  EXPECT_EQ(eventKeys(Value()), "Null");
  EXPECT_EQ(typeName(nullptr), "Null");
  EXPECT_EQ(typeName(Value(Bytes{})), "Uint8List");

  EXPECT_EQ(textOf(nullptr), "");
  EXPECT_EQ(textOf(Value()), "");
  EXPECT_EQ(textOf(Value("n1")), "n1");
  EXPECT_EQ(textOf(Value(true)), "true");
  EXPECT_EQ(textOf(Value(int64_t{7926})), "7926");
}

}  // namespace
