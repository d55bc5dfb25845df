/*
 * Checks how unit files are made: quoting the program path for ExecStart, rendering the service
 * text, creating the file without replacing one, and choosing the folder. Each test stands alone,
 * and those that touch the disk or the environment clean up after themselves.
 */
#include "platform/systemd/unit_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UnitFile, ExecPathIsTakenLiterallyBySystemd) {
  EXPECT_EQ(quoteExecPath("/usr/bin/tunnelsvc"), "\"/usr/bin/tunnelsvc\"");
  EXPECT_EQ(quoteExecPath("/opt/My App/tunnelsvc"), "\"/opt/My App/tunnelsvc\"");
  // systemd expands % and $ in command lines, so each is doubled; the quote and the backslash are
  // escaped with a backslash.
  EXPECT_EQ(quoteExecPath("/opt/100%/$HOME/a\"b\\c"), "\"/opt/100%%/$$HOME/a\\\"b\\\\c\"");
  // A raw newline would end the ExecStart line and let the rest of the path be read as a directive
  // of its own, hence \x0a.
  EXPECT_EQ(quoteExecPath("/opt/x\nExecStartPre=/bin/sh\t"), "\"/opt/x\\x0aExecStartPre=/bin/sh\\x09\"");
}

TEST(UnitFile, ServiceUnitIsANotifyServiceWithoutInstallSection) {
  EXPECT_EQ(renderServiceUnit("Orbelan Tunnel Service", "/usr/bin/tunnelsvc"),
            "[Unit]\n"
            "Description=Orbelan Tunnel Service\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/usr/bin/tunnelsvc\"\n");
}

TEST(UnitFile, NewUnitIsWrittenOnceAndNeverReplaced) {
  char folder[] = "/tmp/orbelan-units-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  int err = 0;
  EXPECT_EQ(writeNewUnitFile(folder, "a.service", "first\n", &err), UnitWrite::created);
  // The text read back below must still be "first", so this second call may not even truncate the
  // file.
  EXPECT_EQ(writeNewUnitFile(folder, "a.service", "second\n", &err), UnitWrite::exists);
  std::string path = std::string(folder) + "/a.service";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "first\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(writeNewUnitFile(std::string(folder) + "/missing", "a.service", "x", &err), UnitWrite::failed);
  EXPECT_EQ(err, ENOENT);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

TEST(UnitFile, FolderComesFromTheEnvironment) {
  ::setenv(kUnitDirEnv, "/tmp/units", 1);
  EXPECT_EQ(systemdUnitDirectory(), "/tmp/units");
  ::unsetenv(kUnitDirEnv);
  // With the variable unset, the folder falls back to systemd's place for local units.
  EXPECT_EQ(systemdUnitDirectory(), "/etc/systemd/system");
}

}  // namespace
}  // namespace platform
