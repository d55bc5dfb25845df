/*
 * Checks how upload content is cut into frames: one metadata frame with name and md5, then chunks
 * of at most 262144 bytes. The chunks are joined again and compared with the generated source
 * bytes, so a lost, repeated or swapped chunk shows.
 */
#include "app/shared/net/feedback/upload_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

namespace pb = manager::v25::client;

QByteArray patterned(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  // The i / 251 term makes chunks differ. With i * 7 alone the bytes repeat every 256, so chunks
  // of 262144 bytes would be alike and a swap would pass. Here the chunk at 0 starts with 0 and
  // the one at 262144 with 1044 & 0xff = 20.
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

TEST(UploadFramesTest, Md5IsLowerCaseHex) {
  EXPECT_EQ(md5Hex(QByteArray()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex(QByteArray("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex(QByteArray("The quick brown fox jumps over the lazy dog")), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(UploadFramesTest, MetadataFirstThenChunksThatReassembleTheContent) {
  struct Case {
    qsizetype size;
    std::vector<size_t> chunks;
  };
  // Empty content gives no chunk frame at all, and 5242880 = 20 * 262144 must not end in an empty
  // extra one.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {1}},
      {262'144, {262'144}},
      {262'145, {262'144, 1}},
      {600'000, {262'144, 262'144, 75'712}},
      {5'242'880, std::vector<size_t>(20, 262'144)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const QByteArray bytes = patterned(c.size);
    UploadFrames frames(UploadPayload::of(QStringLiteral("shot 1.png"), bytes));

    auto first = frames.next();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->has_metadata());
    EXPECT_EQ(first->metadata().filename(), "shot 1.png");
    EXPECT_EQ(first->metadata().md5(), md5Hex(bytes).toStdString());

    std::vector<size_t> sizes;
    std::string joined;
    while (auto frame = frames.next()) {
      ASSERT_EQ(frame->content_case(), pb::File::kChunk);
      sizes.push_back(frame->chunk().size());
      joined += frame->chunk();
    }
    EXPECT_EQ(sizes, c.chunks);
    EXPECT_EQ(joined, bytes.toStdString());
    EXPECT_FALSE(frames.next());
  }
}

TEST(UploadFramesTest, EachAttemptStartsAgainFromTheMetadataFrame) {
  const UploadPayload payload = UploadPayload::of(QStringLiteral("a.txt"), patterned(300'000));
  // Left partway, after the metadata and one of two chunks, so a position kept in the payload
  // would show in `retry`.
  UploadFrames first(payload);
  ASSERT_TRUE(first.next());
  ASSERT_TRUE(first.next());
  UploadFrames retry(payload);
  auto frame = retry.next();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->has_metadata());
}

}  // namespace
}  // namespace app
