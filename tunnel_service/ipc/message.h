#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tunnelsvc {

// One named value of a pipe message. Keys may repeat; accessors see the first.
struct MessageField {
  std::string key;
  std::string value;

  bool operator==(const MessageField&) const = default;
};

// One exchange on the service pipe: a type, ordered text fields and an optional
// binary blob (the private key of "applyConfig").
//
// Payload bytes: type, then per field 0x1F key '=' value, then, only for a
// non-empty blob, 0x1F "blob=" and the raw blob bytes up to the end. Nothing is
// escaped, so keys must not hold '=' or 0x1F, values must not hold 0x1F, and no
// field may be keyed "blob".
struct Message {
  std::string type;
  std::vector<MessageField> fields;
  std::vector<std::uint8_t> blob;

  bool operator==(const Message&) const = default;

  // The payload in one contiguous buffer. Never fails, checks nothing.
  std::vector<std::uint8_t> encode() const;

  // Clears `out`, then fills it from `payload`. Returns false for a malformed
  // payload; `out` then holds a partial message that must not be used.
  static bool decode(std::span<const std::uint8_t> payload, Message& out);

  // Value of the first field with exactly this key, or nullptr.
  const std::string* find(std::string_view key) const;

  // Value of the first field with this key; empty when absent.
  std::string stringField(std::string_view key) const;

  // Leading decimal number of the first field with this key (blanks and one sign
  // allowed before the digits, anything after them ignored). Absent, empty, no
  // digits or outside the signed 64-bit range: `fallback`.
  std::int64_t intField(std::string_view key, std::int64_t fallback) const;

  void addField(std::string_view key, std::string value);
};

// Reads text the way intField does; nullopt where intField falls back.
std::optional<std::int64_t> parseLeadingInt64(std::string_view text);

}  // namespace tunnelsvc
