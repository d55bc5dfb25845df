// What a decoder gives back: the decoded value, or why the bytes were refused.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace uiengine {

struct CodecError {
  std::string reason;
  std::size_t offset = 0;  // where in the message the decoder gave up
};

template <typename T>
class DecodeResult {
 public:
  DecodeResult(T value) : state_(std::move(value)) {}
  DecodeResult(CodecError error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const CodecError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CodecError> state_;
};

}  // namespace uiengine
