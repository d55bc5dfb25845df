/*
 * Converts a message to and from its payload bytes and gives typed access to its fields. encode
 * writes type, fields and blob in that order, and decode walks the same order from the front,
 * copying everything it keeps. Lookups go through find, and intField adds the number parsing of
 * parseLeadingInt64.
 */
#include "tunnel_service/ipc/message.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tunnelsvc {
namespace {

constexpr std::uint8_t kUnitSeparator = 0x1F;
constexpr std::uint8_t kEquals = 0x3D;
constexpr std::string_view kBlobMarker = "blob=";

// Space and the range 0x09 to 0x0D, independent of the locale.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void appendBytes(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> Message::encode() const {
  std::size_t size = type.size();
  for (const MessageField& field : fields) {
    // The 2 covers separator and equals sign: type "ping" with field a=1 takes 4 + 2 + 1 + 1 = 8
    // bytes.
    size += 2 + field.key.size() + field.value.size();
  }
  if (!blob.empty()) {
    size += 1 + kBlobMarker.size() + blob.size();
  }

  std::vector<std::uint8_t> payload;
  payload.reserve(size);
  appendBytes(payload, type);
  for (const MessageField& field : fields) {
    payload.push_back(kUnitSeparator);
    appendBytes(payload, field.key);
    payload.push_back(kEquals);
    appendBytes(payload, field.value);
  }
  if (!blob.empty()) {
    payload.push_back(kUnitSeparator);
    appendBytes(payload, kBlobMarker);
    payload.insert(payload.end(), blob.begin(), blob.end());
  }
  return payload;
}

bool Message::decode(std::span<const std::uint8_t> payload, Message& out) {
  out.type.clear();
  out.fields.clear();
  out.blob.clear();

  const std::size_t n = payload.size();
  if (n == 0) {
    return false;
  }
  const char* bytes = reinterpret_cast<const char*>(payload.data());
  const std::string_view text(bytes, n);

  // Without a separator find returns npos, and min turns that into n, so the whole payload is the
  // type.
  const std::size_t typeEnd = std::min(text.find(static_cast<char>(kUnitSeparator)), n);
  if (typeEnd == 0) {
    return false;
  }
  out.type.assign(text.substr(0, typeEnd));

  std::size_t pos = typeEnd + 1;
  // For "ping", 0x1F, "a=1", n is 8: pos starts at 5, the token takes 3 bytes and pos becomes 9,
  // which ends the loop. One trailing separator is accepted because pos then equals n; an empty
  // token between two separators has no '=' and fails.
  while (pos < n) {
    const std::string_view rest = text.substr(pos);
    // Tested before looking for the next separator, since raw blob bytes may contain 0x1F
    // themselves.
    if (rest.starts_with(kBlobMarker)) {
      out.blob.assign(payload.begin() + static_cast<std::ptrdiff_t>(pos + kBlobMarker.size()),
                      payload.end());
      return true;
    }
    const std::size_t tokenLength =
        std::min(rest.find(static_cast<char>(kUnitSeparator)), rest.size());
    const std::string_view token = rest.substr(0, tokenLength);
    // The first '=' splits the token, so "a=b=c" gives key "a" and value "b=c".
    const std::size_t equals = token.find(static_cast<char>(kEquals));
    if (equals == std::string_view::npos) {
      return false;
    }
    out.fields.push_back(
        MessageField{std::string(token.substr(0, equals)), std::string(token.substr(equals + 1))});
    pos += tokenLength + 1;
  }
  return true;
}

const std::string* Message::find(std::string_view key) const {
  for (const MessageField& field : fields) {
    if (field.key == key) {
      // Points into fields, so adding or removing fields can invalidate it.
      return &field.value;
    }
  }
  return nullptr;
}

std::string Message::stringField(std::string_view key) const {
  const std::string* value = find(key);
  return value ? *value : std::string();
}

std::optional<std::int64_t> parseLeadingInt64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the smallest int64 fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool anyDigit = false;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    anyDigit = true;
    const int digit = text[i] - '0';
    // Tests whether value * 10 - digit would pass kMin without computing it. At value
    // -922337203685477580 the digit 8 gives a bound of the same number and lands exactly on kMin,
    // while 9 gives a bound ending in 579 and counts as overflow.
    if (value < (kMin + digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 - digit;
    }
  }
  if (!anyDigit || overflow) {
    return std::nullopt;
  }
  if (!negative) {
    // The smallest int64 has no positive counterpart, so 9223372036854775808 without a minus sign
    // is out of range.
    if (value == kMin) {
      return std::nullopt;
    }
    value = -value;
  }
  return value;
}

std::int64_t Message::intField(std::string_view key, std::int64_t fallback) const {
  const std::string* value = find(key);
  if (value == nullptr || value->empty()) {
    return fallback;
  }
  return parseLeadingInt64(*value).value_or(fallback);
}

void Message::addField(std::string_view key, std::string value) {
  fields.push_back(MessageField{std::string(key), std::move(value)});
}

}  // namespace tunnelsvc
