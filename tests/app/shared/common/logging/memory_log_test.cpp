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

}  // namespace
}  // namespace app
