#pragma once

// What the client keeps of a decoded manager message: only the fields and enum
// numbers it defines. Nothing it does not define is ever sent back.

#include <google/protobuf/message.h>

#include <string_view>

namespace net {

// Clears singular enum fields holding an undefined number (they read as 0) and
// removes undefined numbers from repeated enum fields, in nested messages too.
void closeEnums(google::protobuf::Message& message);

// Discards unknown fields (recursively) and closes enums: applied to every message
// received from the manager.
void settleReceived(google::protobuf::Message& message);

// Discards unknown fields (recursively) before a message that was decoded earlier
// is sent again.
void prepareForResend(google::protobuf::Message& message);

// Parses the standard encoding and settles the result. False when the bytes are not
// a valid encoding of the message's type; the message is then cleared.
[[nodiscard]] bool decodeReceived(std::string_view bytes, google::protobuf::Message& message);

}  // namespace net
