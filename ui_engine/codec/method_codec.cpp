// Method calls and reply envelopes over the standard binary message codec.
#include "ui_engine/codec/method_codec.h"

#include "ui_engine/codec/standard_codec.h"

namespace uiengine {

namespace {

// Packs a method call, or the reply to one, into a single message and unpacks it again. Each
// encoder writes its parts through one WireWriter, and the decoder has to read them through one
// WireReader in the same order, because padding is counted from the start of the message. Decoding
// stops at the first part that can't be read and passes on its CodecError.
constexpr std::uint8_t kSuccess = 0;
constexpr std::uint8_t kError = 1;

}  // namespace

// Method "ping" with a double as argument takes 16 bytes: 7, 4 and the four letters at offsets 0
// to 5, the type byte at 6, one padding zero, and the number at 8 to 15.
QByteArray encodeMethodCall(const MethodCall& call) {
  QByteArray out;
  out.reserve(kTypicalMessageSize);
  WireWriter writer(out);
  writer.writeValue(Value(call.method));
  writer.writeValue(call.arguments);
  return out;
}

DecodeResult<MethodCall> decodeMethodCall(const QByteArray& message) {
  WireReader reader(message);
  auto method = reader.readValue();
  if (!method) {
    return method.error();
  }
  auto* name = method.value().string();
  if (name == nullptr) {
    return CodecError{"method name is not a string", 0};
  }
  auto arguments = reader.readValue();
  if (!arguments) {
    return arguments.error();
  }
  if (!reader.atEnd()) {
    return CodecError{"trailing bytes", reader.position()};
  }
  return MethodCall{std::move(*name), std::move(arguments).value()};
}

// A null result still gives two bytes, tag 0 and type 0, so it can't be mistaken for the empty
// "not implemented" reply.
QByteArray encodeSuccessEnvelope(const Value& result) {
  QByteArray out;
  out.reserve(kTypicalMessageSize);
  WireWriter writer(out);
  writer.writeByte(kSuccess);
  writer.writeValue(result);
  return out;
}

QByteArray encodeErrorEnvelope(const PlatformError& error) {
  QByteArray out;
  WireWriter writer(out);
  writer.writeByte(kError);
  writer.writeValue(Value(error.code));
  // An empty text travels as null, and decodeEnvelope turns null back into an empty string.
  writer.writeValue(error.message.empty() ? Value() : Value(error.message));
  writer.writeValue(error.details);
  return out;
}

DecodeResult<Envelope> decodeEnvelope(const QByteArray& message) {
  if (message.isEmpty()) {
    return Envelope(NotImplemented{});
  }
  WireReader reader(message);
  std::uint8_t tag = 0;
  // Can't fail: the message holds at least one byte here.
  reader.readByte(tag);
  if (tag == kSuccess) {
    auto result = reader.readValue();
    if (!result) {
      return result.error();
    }
    if (!reader.atEnd()) {
      return CodecError{"trailing bytes", reader.position()};
    }
    return Envelope(std::move(result).value());
  }
  if (tag != kError) {
    return CodecError{"unknown envelope", 0};
  }
  auto code = reader.readValue();
  if (!code) {
    return code.error();
  }
  auto text = reader.readValue();
  if (!text) {
    return text.error();
  }
  auto details = reader.readValue();
  if (!details) {
    return details.error();
  }
  if (!reader.atEnd()) {
    return CodecError{"trailing bytes", reader.position()};
  }
  auto* codeText = code.value().string();
  auto* messageText = text.value().string();
  // Offset 1 is where the code starts, right after the tag.
  if (codeText == nullptr || (messageText == nullptr && !text.value().isNull())) {
    return CodecError{"error envelope without code or message text", 1};
  }
  return Envelope(PlatformError{std::move(*codeText), messageText ? std::move(*messageText) : std::string(),
                                std::move(details).value()});
}

}  // namespace uiengine
