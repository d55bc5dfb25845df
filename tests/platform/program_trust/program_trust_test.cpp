// Which programs root may run: the file and every folder above it root's and
// writable by root only (a sticky folder such as /tmp aside), links resolved.
#include "platform/program_trust/program_trust.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/root_guard.h"

namespace {

class ProgramTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORBELAN_REQUIRE_ROOT();
    char name[] = "/tmp/orbelan-trust-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    top_ = name;
    ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
    const int fd = ::open(program().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  void TearDown() override {
    if (!top_.empty()) std::system(("rm -rf '" + top_ + "'").c_str());
  }
  std::string folder() const { return top_ + "/bin"; }
  std::string program() const { return folder() + "/tunnelsvc"; }

  std::string top_;
};

TEST_F(ProgramTrustTest, OnlyAProgramNobodyButRootCanChangeQualifies) {
  // /tmp itself is world-writable but sticky: a root folder in it is safe.
  const platform::ProgramTrust good = platform::checkRootOnlyProgram(program());
  EXPECT_EQ(good.refusal, "");
  EXPECT_EQ(good.realPath, program());

  struct Case {
    const char* name;
    std::function<void(const std::string& program, const std::string& folder)> change;
    std::string refusal;  // with <p> for the program and <f> for its folder
  };
  const Case cases[] = {
      {"program of another user", [](auto& p, auto&) { ::chown(p.c_str(), 1001, 0); }, "<p> belongs to uid 1001, not root"},
      {"program writable by the group", [](auto& p, auto&) { ::chmod(p.c_str(), 0775); },
       "<p> can be written by group or others (mode 0775)"},
      {"program writable by others", [](auto& p, auto&) { ::chmod(p.c_str(), 04757); },
       "<p> can be written by group or others (mode 4757)"},
      {"sticky program is no folder", [](auto& p, auto&) { ::chmod(p.c_str(), 01777); },
       "<p> can be written by group or others (mode 1777)"},
      {"folder of another user", [](auto&, auto& f) { ::chown(f.c_str(), 1001, 1001); }, "<f> belongs to uid 1001, not root"},
      {"folder writable by others", [](auto&, auto& f) { ::chmod(f.c_str(), 0757); },
       "<f> can be written by group or others (mode 0757)"},
      {"program missing", [](auto& p, auto&) { ::unlink(p.c_str()); }, "<p>: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.change(program(), folder());
    std::string expected = c.refusal;
    if (auto at = expected.find("<p>"); at != std::string::npos) expected.replace(at, 3, program());
    if (auto at = expected.find("<f>"); at != std::string::npos) expected.replace(at, 3, folder());
    const platform::ProgramTrust trust = platform::checkRootOnlyProgram(program());
    EXPECT_EQ(trust.refusal, expected);
    EXPECT_EQ(trust.realPath, "");
  }
  EXPECT_EQ(platform::checkRootOnlyProgram("bin/tunnelsvc").refusal, "\"bin/tunnelsvc\" is not an absolute path");
  EXPECT_EQ(platform::checkRootOnlyProgram(folder()).refusal, folder() + " is not a file");
}

TEST_F(ProgramTrustTest, ALinkCountsForWhatItPointsTo) {
  // A link in a folder of another user to a root-only program: what runs is the target.
  const std::string theirs = top_ + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 1001, 1001), 0);
  ASSERT_EQ(::symlink(program().c_str(), (theirs + "/svc").c_str()), 0);
  const platform::ProgramTrust viaLink = platform::checkRootOnlyProgram(theirs + "/svc");
  EXPECT_EQ(viaLink.refusal, "");
  EXPECT_EQ(viaLink.realPath, program());

  // A root link to a program of another user does not make it root's.
  const std::string foreign = theirs + "/foreign";
  const int fd = ::open(foreign.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::symlink(foreign.c_str(), (folder() + "/link").c_str()), 0);
  EXPECT_EQ(platform::checkRootOnlyProgram(folder() + "/link").refusal, theirs + " belongs to uid 1001, not root");
}

}  // namespace
