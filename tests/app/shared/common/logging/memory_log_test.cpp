// The memory log: its 40,000-character bound and its change notices.
#include <gtest/gtest.h>

#include "app/shared/common/logging/memory_log.h"
#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

TEST(MemoryLog, KeepsTheLast40000CharactersAcrossManyAppends) {
  MemoryLog log;
  int notices = 0;
  auto subscription = log.listen([&] { ++notices; });
  QString all;
  for (int i = 0; i < 3000; ++i) {
    const QString line = QString::number(i).repeated(7);
    log.appendLine(line);
    all += line + u'\n';
    if (i % 499 == 0) {
      ASSERT_EQ(log.text(), all.right(MemoryLog::kMaxChars)) << i;
    }
  }
  EXPECT_EQ(log.text(), all.right(MemoryLog::kMaxChars));
  EXPECT_EQ(log.size(), MemoryLog::kMaxChars);
  EXPECT_EQ(notices, 3000);
  log.clear();
  log.clear();
  EXPECT_TRUE(log.text().isEmpty());
  EXPECT_EQ(notices, 3001);
}

TEST(MemoryLog, AReplacementStaysWholeUntilTheNextAppendTrimsIt) {
  MemoryLog log;
  log.appendLine(QStringLiteral("before"));
  const QString file = QStringLiteral("0123456789").repeated(12'000);  // 120,000 characters
  log.replace(file);
  EXPECT_EQ(log.text(), file);
  EXPECT_EQ(log.size(), file.size());
  log.appendLine(QStringLiteral("next"));
  EXPECT_EQ(log.text(), (file + QStringLiteral("next\n")).right(MemoryLog::kMaxChars));
  log.replace(QString());
  EXPECT_TRUE(log.text().isEmpty());
  log.appendLine(QStringLiteral("after empty"));
  EXPECT_EQ(log.text(), QStringLiteral("after empty\n"));
}

// A view that applies only the reported changes (appends at the end, trimmed at the
// front to the bound; new texts whole) always shows exactly the log's text.
TEST(MemoryLog, ItsChangeReportsLetAViewFollowItWithoutReadingTheWholeText) {
  MemoryLog log;
  QString mirror;
  int checks = 0;
  auto subscription = log.listen([&] {
    if (log.lastChangeKind() == MemoryLog::ChangeKind::appended) {
      mirror += log.lastAppendedText();
      if (mirror.size() > MemoryLog::kMaxChars) mirror.remove(0, mirror.size() - MemoryLog::kMaxChars);
    } else {
      mirror = log.text();
    }
    ASSERT_EQ(mirror, log.text()) << checks;
    ++checks;
  });
  for (int i = 0; i < 50; ++i) log.appendLine(QStringLiteral("line %1").arg(i));
  log.replace(QStringLiteral("x").repeated(90'000));
  for (int i = 0; i < 9'000; ++i) log.appendLine(QStringLiteral("after %1").arg(i));
  log.replace(QStringLiteral("small\n"));
  log.appendLine(QStringLiteral("tail"));
  log.clear();
  log.appendLine(QStringLiteral("again"));
  EXPECT_EQ(checks, 50 + 1 + 9'000 + 1 + 1 + 1 + 1);
}

}  // namespace
}  // namespace app
