// The standard method codec: a method call is the method name (a string value)
// followed by its arguments (one value); a reply is an envelope: byte 0 and the
// result, or byte 1 and the error's code, message (string or null) and details. An
// empty reply means the other side does not implement the method.
#pragma once

#include <QByteArray>
#include <string>
#include <variant>

#include "ui_engine/codec/decode_result.h"
#include "ui_engine/codec/platform_error.h"
#include "ui_engine/codec/value.h"

namespace uiengine {

struct MethodCall {
  std::string method;
  Value arguments;
};

struct NotImplemented {
  friend bool operator==(NotImplemented, NotImplemented) { return true; }
};

// What a reply envelope holds.
using Envelope = std::variant<Value, PlatformError, NotImplemented>;

QByteArray encodeMethodCall(const MethodCall& call);
DecodeResult<MethodCall> decodeMethodCall(const QByteArray& message);

QByteArray encodeSuccessEnvelope(const Value& result);
QByteArray encodeErrorEnvelope(const PlatformError& error);
inline QByteArray encodeNotImplementedEnvelope() { return {}; }
DecodeResult<Envelope> decodeEnvelope(const QByteArray& message);

}  // namespace uiengine
