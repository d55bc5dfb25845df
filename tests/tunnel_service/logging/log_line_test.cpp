#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_service/logging/log_folder_path.h"
#include "tunnel_service/logging/log_line.h"

namespace tunnelsvc {
namespace {

TEST(LogLine, LevelFromWords) {
  struct Case {
    std::string message;
    std::string level;
  };
  const std::vector<Case> cases = {
      {"connect failed", "ERROR"},
      {"an error here", "ERROR"},
      {"bad frame", "ERROR"},
      {"skipped, then error", "ERROR"},
      {"drop and failed", "ERROR"},
      {"warning: slow", "WARNING"},
      {"skip route", "WARNING"},
      {"ipc: dropped 3 events", "WARNING"},
      {"Failed with a capital", "INFO"},
      {"Warning with a capital", "INFO"},
      {"ends with bad", "INFO"},
      {"ERROR in capitals", "INFO"},
      {"", "INFO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logLevelFor(c.message), c.level) << c.message;
  }
}

TEST(LogLine, FileLineAndFileName) {
  const LocalTime t{2026, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(formatLogLine(t, "WARNING", "ipc: drop event x"),
            "2026-01-02 03:04:05.006 [WARNING] [TUNNELSVC] ipc: drop event x\r\n");
  EXPECT_EQ(formatLogLine(t, "INFO", ""), "2026-01-02 03:04:05.006 [INFO] [TUNNELSVC] \r\n");
  EXPECT_EQ(dailyLogFileName(t), "yarv-tunnel-20260102.txt");
}

TEST(LogFolderPath, Normalisation) {
  struct Case {
    std::string input;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/", ""},
      {"\\\\", ""},
      {"/data/logs//", "/data/logs"},
      {"\\data\\logs\\", "/data/logs"},
      {"/data/a\xFF" "b", "/data/a\xEF\xBF\xBD" "b"},
      {"/data/\xE4\xB8", "/data/\xEF\xBF\xBD"},
      {"/data/\xE4\xB8\xAD", "/data/\xE4\xB8\xAD"},
      {"/data/\xED\xA0\x80", "/data/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeLogFolder(c.input), c.folder) << c.input;
  }
}

}  // namespace
}  // namespace tunnelsvc
