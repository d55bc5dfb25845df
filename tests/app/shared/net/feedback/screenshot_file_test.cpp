#include "app/shared/net/feedback/screenshot_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace app {
namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(size, 'x'));
  return path;
}

TEST(ScreenshotFileTest, LimitIsTheManagersOrFiveMebibytes) {
  EXPECT_EQ(effectiveMaxFileSize(0), 5'242'880);
  EXPECT_EQ(effectiveMaxFileSize(-1), 5'242'880);
  EXPECT_EQ(effectiveMaxFileSize(1'048'576), 1'048'576);
  EXPECT_EQ(effectiveMaxFileSize(20'971'520), 20'971'520);
}

TEST(ScreenshotFileTest, ReadUpToTheLimitAndRefusedAboveIt) {
  QTemporaryDir dir;
  const QString exact = writeFile(dir, "exact.png", 5'242'880);
  const QString over = writeFile(dir, "over.png", 5'242'881);

  const auto read = readScreenshot(exact, 5'242'880);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().size(), 5'242'880);

  const auto refused = readScreenshot(over, 5'242'880);
  ASSERT_TRUE(refused.apiException());
  EXPECT_EQ(refused.apiException()->message, "image too large (limit 5242880 bytes)");
  EXPECT_EQ(refused.apiException()->toString(), "FeedbackApiException: image too large (limit 5242880 bytes)");

  // A smaller limit from the manager holds as well.
  const auto small = readScreenshot(exact, 1000);
  ASSERT_TRUE(small.apiException());
  EXPECT_EQ(small.apiException()->message, "image too large (limit 1000 bytes)");
}

// Runs in a death-test child: exits 0 when the endless file was refused past
// the limit. Memory and time are bounded, so a reader that lost its own bound
// fails here instead of filling the machine.
[[noreturn]] void readEndlessWithBoundedMemory(const QString& endless) {
#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer)
  const rlimit memory{1ull << 30, 1ull << 30};
  setrlimit(RLIMIT_AS, &memory);
#endif
  alarm(20);
  const auto byContent = readScreenshot(endless, 1000);
  const bool refused =
      byContent.apiException() && byContent.apiException()->message == "image too large (limit 1000 bytes)";
  std::_Exit(refused ? 0 : 1);
}

// Files whose size on disk and content disagree show when and how far it reads.
TEST(ScreenshotFileTest, TheSizeIsCheckedBeforeReadingAndReadingStopsPastTheLimit) {
  // Says 4096 bytes, holds a few: refused on its size alone, before any read.
  const QString sized = QStringLiteral("/sys/devices/system/cpu/online");
  // Says 0 bytes and never ends: reading stops one byte past the limit.
  const QString endless = QStringLiteral("/dev/zero");
  if (QFileInfo(sized).size() != 4096 || !QFileInfo::exists(endless)) {
    GTEST_SKIP() << "no /sys or /dev/zero";
  }
  const auto bySize = readScreenshot(sized, 100);
  ASSERT_TRUE(bySize.apiException());
  EXPECT_EQ(bySize.apiException()->message, "image too large (limit 100 bytes)");

  // In a child with bounded memory and time: a reader that lost its bound would
  // otherwise fill the machine's memory before it failed.
  EXPECT_EXIT(readEndlessWithBoundedMemory(endless), ::testing::ExitedWithCode(0), "");
}

TEST(ScreenshotFileTest, ReadErrorsArePassedOn) {
  QTemporaryDir dir;
  for (const QString& path : {dir.filePath("missing.png"), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    const auto result = readScreenshot(path, 5'242'880);
    ASSERT_TRUE(result.transferError());
    EXPECT_EQ(result.transferError()->source, FeedbackTransferError::Source::fileSystem);
    EXPECT_TRUE(result.transferError()->message.contains(path));
  }
}

TEST(ScreenshotFileTest, FileNameIsTheLastSegment) {
  EXPECT_EQ(screenshotFileName("/home/u/Pictures/截图 1.png"), "截图 1.png");
  EXPECT_EQ(screenshotFileName("/home/u/Pictures/"), "feedback-screenshot.png");
  EXPECT_EQ(screenshotFileName(""), "feedback-screenshot.png");
}

}  // namespace
}  // namespace app
