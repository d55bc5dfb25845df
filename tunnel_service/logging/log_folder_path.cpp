/*
 * Turns folder text into a '/'-separated path in well-formed UTF-8. normalizeLogFolder first has
 * sanitizeUtf8 repair the bytes, which steps through them by the lengths that validSequenceLength
 * reports, and then unifies and trims the separators.
 */
#include "tunnel_service/logging/log_folder_path.h"

#include <algorithm>

namespace tunnelsvc {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the well-formed sequence at text[i], or 0 after setting `consumed`
// to the length of its malformed prefix (at least 1).
std::size_t validSequenceLength(std::string_view text, std::size_t i, std::size_t& consumed) {
  const auto lead = static_cast<unsigned char>(text[i]);
  consumed = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    // Some lead bytes narrow the range of the second byte: E0 needs at least A0, which excludes
    // overlong forms, and ED at most 9F, which excludes surrogates.
    lo = lead == 0xE0 ? 0xA0 : 0x80;
    hi = lead == 0xED ? 0x9F : 0xBF;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    lo = lead == 0xF0 ? 0x90 : 0x80;
    hi = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      return 0;
    }
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (!(k == 1 ? inRange(c, lo, hi) : inRange(c, 0x80, 0xBF))) {
      return 0;
    }
    // For E2 82 41 the loop stops at k = 2 with consumed = 2, so one replacement covers E2 82 and
    // 41 is read afresh.
    consumed = k + 1;
  }
  return length;
}

}  // namespace

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = validSequenceLength(bytes, i, consumed);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

std::string normalizeLogFolder(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  std::string folder = sanitizeUtf8(utf8);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // Text of separators alone, such as "/", ends up empty and so counts as no folder.
  while (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

}  // namespace tunnelsvc
