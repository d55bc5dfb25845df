/*
 * Pins the length-prefixed framing of a byte stream: four little-endian length bytes, then that
 * many payload bytes. The cases start with the bare header, go on to the accepted lengths and to
 * splitting a partly filled buffer, and end with whole messages encoded and read back. Encoder and
 * splitter are held to the same limit, so a frame that one produces is a frame that the other
 * accepts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tunnel_service/ipc/frame.h"

namespace tunnelsvc {
namespace {

std::vector<std::uint8_t> header(std::uint32_t length) {
  const auto h = encodeFrameLength(length);
  return {h.begin(), h.end()};
}

TEST(Frame, LengthIsLittleEndian) {
  EXPECT_EQ(header(0x01020304), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  // Read lowest byte first, 00 00 10 00 is 0x00100000 = 1048576, so this also fixes the payload
  // limit at exactly one mebibyte.
  const std::array<std::uint8_t, 4> raw = {0x00, 0x00, 0x10, 0x00};
  EXPECT_EQ(decodeFrameLength(raw), kMaxFramePayload);
}

TEST(Frame, LengthBounds) {
  struct Case {
    std::uint32_t length;
    bool valid;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{kMaxFramePayload, true},
                        Case{kMaxFramePayload + 1, false}, Case{0xFFFFFFFF, false}}) {
    EXPECT_EQ(isValidFramePayloadLength(c.length), c.valid) << c.length;

    // A stream that carries the whole payload splits only for valid lengths.
    std::vector<std::uint8_t> stream = header(c.length);
    // 0xFFFFFFFF gets no payload, which would take 4 GiB. Its bare header must still give
    // kBadLength, not kNeedMore: a bad length is refused without waiting for data.
    if (c.length <= kMaxFramePayload + 1) {
      stream.resize(stream.size() + c.length, 'x');
    }
    const FrameSplit split = splitFrame(stream);
    EXPECT_EQ(split.payloadLength, c.length);
    if (c.valid) {
      ASSERT_EQ(split.status, FrameSplit::Status::kComplete) << c.length;
      EXPECT_EQ(split.payload.size(), c.length);
      EXPECT_EQ(split.frameSize, c.length + kFrameHeaderSize);
    } else {
      EXPECT_EQ(split.status, FrameSplit::Status::kBadLength) << c.length;
    }
  }
}

TEST(Frame, SplitWaitsForWholeFrameAndLeavesTheNext) {
  std::vector<std::uint8_t> stream = {3, 0};
  EXPECT_EQ(splitFrame(stream).status, FrameSplit::Status::kNeedMore);
  stream = {3, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(splitFrame(stream).status, FrameSplit::Status::kNeedMore);
  stream.push_back('c');
  stream.insert(stream.end(), {1, 0, 0, 0, 'z'});
  const FrameSplit split = splitFrame(stream);
  ASSERT_EQ(split.status, FrameSplit::Status::kComplete);
  EXPECT_EQ(std::string(split.payload.begin(), split.payload.end()), "abc");
  // 4 header bytes + 3 payload bytes. The five bytes of the next frame are not counted, so a
  // reader can step forward by frameSize.
  EXPECT_EQ(split.frameSize, 7u);
  const FrameSplit next = splitFrame(std::span(stream).subspan(split.frameSize));
  ASSERT_EQ(next.status, FrameSplit::Status::kComplete);
  EXPECT_EQ(next.payload.front(), 'z');
}

TEST(Frame, EncodeRefusesWhatThePeerWouldReject) {
  EXPECT_FALSE(encodeFrame(Message{}).has_value());  // empty payload

  Message largest;
  largest.type = "response";
  // "response" (8) + separator (1) + "blob=" (5) = 14 bytes, so a blob of 1048562 bytes fills the
  // payload exactly to the limit. The literal is split because "b" would otherwise be read as
  // another hex digit of \x1F.
  largest.blob.resize(kMaxFramePayload - std::string("response\x1F" "blob=").size(), 0xAB);
  const auto frame = encodeFrame(largest);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), kFrameHeaderSize + kMaxFramePayload);
  EXPECT_EQ(std::vector<std::uint8_t>(frame->begin(), frame->begin() + 4), header(kMaxFramePayload));

  Message tooLarge = largest;
  tooLarge.blob.push_back(0xAB);
  EXPECT_FALSE(encodeFrame(tooLarge).has_value());
}

TEST(Frame, EncodedFrameSplitsAndDecodesBack) {
  Message m;
  m.type = "stateChanged";
  m.addField("state", "connected");
  m.addField("generation", "12");
  const auto frame = encodeFrame(m);
  ASSERT_TRUE(frame.has_value());
  const FrameSplit split = splitFrame(*frame);
  ASSERT_EQ(split.status, FrameSplit::Status::kComplete);
  Message decoded;
  ASSERT_TRUE(Message::decode(split.payload, decoded));
  EXPECT_EQ(decoded, m);
}

}  // namespace
}  // namespace tunnelsvc
