#pragma once

// The JSON text form in which protocol messages are kept in the key-value store:
// keys are field numbers ("1", "2", ...) in increasing order; unset fields and
// empty lists are left out; int64 values are decimal strings; doubles are numbers
// (whole values without a fraction) or "NaN", "Infinity", "-Infinity"; bytes are
// Base64; an enum is its number; a map is an array of {"1": key, "2": value}.

#include <google/protobuf/message.h>

#include <optional>
#include <string>
#include <string_view>

namespace net {

std::string toStorageText(const google::protobuf::Message& message);

// Replaces the message's content with the text's. False, with the message cleared
// and `error` (when given) telling why, when the text is not the text form of the
// message's type. Field numbers and enum numbers the client does not define are
// passed over.
[[nodiscard]] bool fromStorageText(std::string_view text, google::protobuf::Message& message,
                                   std::string* error = nullptr);

template <typename M>
std::optional<M> messageFromStorageText(std::string_view text) {
  M message;
  if (!fromStorageText(text, message)) {
    return std::nullopt;
  }
  return message;
}

}  // namespace net
