/*
 * Builds the bytes of one hand-over frame and, at the receiving end, gathers pieces until a whole
 * frame can be judged. A reader leaves NeedMore once, for Frame or Refused, and stays there, so
 * each connection needs its own.
 */
#include "runner/single_instance/handover_frame.h"

#include <fmt/format.h>

#include "runner/deep_link/deep_link.h"

namespace runner {

namespace {

void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getU32(std::string_view in) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

// The link "ab" becomes 11 bytes: 56 52 41 59, then 03 00 00 00, then 'a', 'b' and the NUL.
std::string encodeHandOverFrame(std::string_view link) {
  std::string frame;
  frame.reserve(kHandOverHeaderSize + link.size() + 1);
  putU32(frame, kHandOverCode);
  putU32(frame, static_cast<std::uint32_t>(link.size() + 1));
  frame.append(link);
  frame.push_back('\0');
  return frame;
}

HandOverFrameReader::State HandOverFrameReader::feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes);
  if (buffer_.size() < kHandOverHeaderSize) return state_;
  const std::uint32_t code = getU32(buffer_);
  if (code != kHandOverCode) {
    refusal_ = fmt::format("unknown code {:#010x}", code);
    return state_ = State::Refused;
  }
  const std::uint32_t length = getU32(std::string_view(buffer_).substr(4));
  // Checked before the text has arrived, so a huge length is refused at once instead of being
  // waited for. The NUL counts: the longest link is 65535 bytes.
  if (length == 0 || length > kMaxHandOverLength) {
    refusal_ = fmt::format("length {} outside 1 to {}", length, kMaxHandOverLength);
    return state_ = State::Refused;
  }
  if (buffer_.size() < kHandOverHeaderSize + length) return state_;
  // The same text a launch argument could carry: NUL-terminated, no NUL inside, UTF-8.
  const std::string_view text(buffer_.data() + kHandOverHeaderSize, length - 1);
  if (buffer_[kHandOverHeaderSize + length - 1] != '\0') {
    refusal_ = "the link does not end with a NUL";
    return state_ = State::Refused;
  }
  if (text.find('\0') != std::string_view::npos) {
    refusal_ = "a NUL inside the link";
    return state_ = State::Refused;
  }
  if (!isValidUtf8(text)) {
    refusal_ = "the link is not UTF-8";
    return state_ = State::Refused;
  }
  if (!text.empty()) link_ = std::string(text);
  // Bytes after the frame are dropped here too; later calls return at the top without storing
  // anything.
  buffer_.clear();
  return state_ = State::Frame;
}

}  // namespace runner
