// The hand-over frame a second start sends to the running instance: the code
// "YARV" (0x59415256), a 32-bit length n + 1 and the link's n bytes followed by a
// NUL (a start without a link sends length 1 and the NUL alone). Both numbers are
// little-endian. The running instance answers each frame with one byte once it has
// handled it. A frame of length 0, one that does not end with the NUL, and a link
// with a NUL inside or that is not UTF-8 are refused, as such a launch argument
// could never be a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

inline constexpr std::uint32_t kHandOverCode = 0x59415256;
inline constexpr std::size_t kHandOverHeaderSize = 8;
// Links are short; anything longer is not one of ours.
inline constexpr std::uint32_t kMaxHandOverLength = 64 * 1024;
inline constexpr char kHandOverAck = 1;

std::string encodeHandOverFrame(std::string_view link);

// Reads one frame from bytes that arrive in pieces.
class HandOverFrameReader {
 public:
  enum class State { NeedMore, Frame, Refused };

  State feed(std::string_view bytes);
  State state() const { return state_; }
  // With State::Frame: the link when the length was above 1 (length - 1 bytes),
  // else none. The prefix is the receiver's to check.
  const std::optional<std::string>& link() const { return link_; }
  // With State::Refused: why.
  const std::string& refusal() const { return refusal_; }

 private:
  State state_ = State::NeedMore;
  std::string buffer_;
  std::optional<std::string> link_;
  std::string refusal_;
};

}  // namespace runner
