#include "platform/systemd/systemctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/systemd/systemd_service_manager.h"

namespace platform {
namespace {

// A folder with a fake systemctl that prints $FAKE_ANSWER and exits with $FAKE_EXIT.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbelan-systemctl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ + "/systemctl") << "#!/bin/sh\necho \"$FAKE_ANSWER\"\necho noise >&2\nexit \"$FAKE_EXIT\"\n";
    ASSERT_EQ(::chmod((folder_ + "/systemctl").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", (folder_ + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("FAKE_ANSWER");
    ::unsetenv("FAKE_EXIT");
    std::filesystem::remove_all(folder_);
  }
  void answer(const std::string& text, int code) {
    ::setenv("FAKE_ANSWER", text.c_str(), 1);
    ::setenv("FAKE_EXIT", std::to_string(code).c_str(), 1);
  }
  std::string folder_;
  std::string savedPath_;
};

TEST_F(FakeSystemctl, RunsTheFirstSystemctlOnPathAndKeepsOnlyItsStandardOutput) {
  answer("active", 0);
  auto r = runSystemctl({"is-active", "x.service"});
  EXPECT_EQ(r.spawnError, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "active\n");
}

TEST_F(FakeSystemctl, RelativePathEntriesAreNeverSearched) {
  ::setenv("PATH", (".:relative:" + folder_).c_str(), 1);
  ASSERT_EQ(::chdir(folder_.c_str()), 0);
  EXPECT_EQ(findInPath("systemctl"), folder_ + "/systemctl");
  ::setenv("PATH", ".", 1);
  EXPECT_EQ(findInPath("systemctl"), "");
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FakeSystemctl, UnitStatesAreReadFromItsAnswers) {
  SystemdServiceManager manager(folder_);
  struct Case {
    const char* answer;
    int exitCode;
    std::optional<bool> stopped;
  };
  const Case cases[] = {{"active", 0, false},      {"deactivating", 0, false}, {"inactive", 3, true},
                        {"failed", 3, true},       {"", 1, std::nullopt},       {"unknown", 4, std::nullopt}};
  for (const auto& c : cases) {
    answer(c.answer, c.exitCode);
    EXPECT_EQ(manager.isStopped("x.service"), c.stopped) << c.answer;
  }
  answer("masked", 1);
  EXPECT_EQ(manager.unitFileState("x.service"), "masked");
  answer("", 1);
  EXPECT_EQ(manager.unitFileState("x.service"), std::nullopt);
}

}  // namespace
}  // namespace platform
