// Method calls and reply envelopes of the standard method codec.
#include "ui_engine/codec/method_codec.h"

#include <gtest/gtest.h>

#include "ui_engine/codec/standard_codec.h"

namespace uiengine {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(MethodCodec, CallRoundTripsAndHasExactBytes) {
  const MethodCall call{"stop", ValueMap{{"preserveConnectionIntent", false}}};
  const auto bytes = encodeMethodCall(call);
  EXPECT_EQ(bytes.left(6).toHex(), hex("0704" "73746f70").toHex());
  const auto decoded = decodeMethodCall(bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().method, "stop");
  EXPECT_EQ(decoded.value().arguments, call.arguments);

  EXPECT_EQ(encodeMethodCall({"stage", Value()}).toHex(), hex("07057374616765" "00").toHex());
}

TEST(MethodCodec, EnvelopesRoundTrip) {
  const auto ok = decodeEnvelope(encodeSuccessEnvelope(Value("connected")));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(std::get<Value>(ok.value()), Value("connected"));

  const PlatformError error{"INVALID_ARGUMENT", "Missing configurations", ValueList{Value(1)}};
  const auto failed = decodeEnvelope(encodeErrorEnvelope(error));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(std::get<PlatformError>(failed.value()), error);

  // No message travels as null and comes back empty.
  const auto bare = decodeEnvelope(encodeErrorEnvelope({"ERROR", "", Value()}));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(std::get<PlatformError>(bare.value()).message, "");

  const auto empty = decodeEnvelope(QByteArray());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::holds_alternative<NotImplemented>(empty.value()));
}

TEST(MethodCodec, EnvelopeBytes) {
  EXPECT_EQ(encodeSuccessEnvelope(Value(true)).toHex(), QByteArray("0001"));
  EXPECT_EQ(encodeErrorEnvelope({"E", "m", Value()}).toHex(), QByteArray("0107014507016d00"));
}

TEST(MethodCodec, RefusesMalformedCallsAndEnvelopes) {
  const QByteArray calls[] = {
      QByteArray(),
      hex("00" "00"),              // method name is not a string
      hex("070473746f70"),         // no arguments
      hex("070473746f70" "0000"),  // trailing bytes
      hex("0709" "7374"),          // name past the end
  };
  for (const auto& bytes : calls) {
    EXPECT_FALSE(decodeMethodCall(bytes).ok()) << bytes.toHex().constData();
  }
  const QByteArray envelopes[] = {
      hex("02" "00"),                    // unknown envelope tag
      hex("00"),                         // success without a value
      hex("00" "01" "01"),               // trailing bytes
      hex("01" "0701" "45"),             // error without message and details
      hex("01" "03" "01000000" "00" "00"),  // code is not a string
      hex("01" "070145" "01" "00"),      // message is neither string nor null
  };
  for (const auto& bytes : envelopes) {
    EXPECT_FALSE(decodeEnvelope(bytes).ok()) << bytes.toHex().constData();
  }
}

}  // namespace
}  // namespace uiengine
