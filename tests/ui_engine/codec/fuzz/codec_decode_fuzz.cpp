// libFuzzer target: arbitrary bytes as a value, a method call and a reply envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ui_engine/codec/method_codec.h"
#include "ui_engine/codec/standard_codec.h"

using namespace uiengine;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool sameBits(const Value& a, const Value& b) {
  // NaN payloads compare unequal as values; the encoding must still match.
  return encodeValue(a) == encodeValue(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  if (auto value = decodeValue(input)) {
    // Whatever decodes re-encodes to a message that decodes to the same value.
    const auto again = decodeValue(encodeValue(value.value()));
    check(again.ok());
    check(sameBits(again.value(), value.value()));
    (void)describe(value.value());
  }
  if (auto call = decodeMethodCall(input)) {
    const auto again = decodeMethodCall(encodeMethodCall(call.value()));
    check(again.ok() && again.value().method == call.value().method);
  }
  if (auto envelope = decodeEnvelope(input)) {
    if (const auto* error = std::get_if<PlatformError>(&envelope.value())) {
      check(decodeEnvelope(encodeErrorEnvelope(*error)).ok());
    }
  }
  return 0;
}
