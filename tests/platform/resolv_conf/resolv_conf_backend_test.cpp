// The resolver-file backend on files in a temporary folder: what it writes while
// the catch-all rule is on, and that the original comes back byte for byte, as a
// file, as a symbolic link or as nothing, also after a crash.
#include "platform/resolv_conf/resolv_conf_backend.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/capabilities/capability_restriction.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kTunnel = 7;
const std::vector<Ipv4Bytes> kServers{{10, 0, 0, 53}, {10, 0, 0, 54}};
const std::string kTunnelFile =
    "# Written by the Orbelan tunnel service while its tunnel is up;\n"
    "# the original file comes back when the tunnel stops.\n"
    "nameserver 10.0.0.53\n"
    "nameserver 10.0.0.54\n";

class ResolvConfBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/resolvconf-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ + "/etc");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path() const { return dir_ + "/etc/resolv.conf"; }
  std::string saved() const { return dir_ + "/run/orbelan/resolv.conf.original"; }
  std::shared_ptr<DnsBackend> make() {
    return makeResolvConfBackend(path(), saved(), dir_ + "/run/orbelan/rule",
                                 [this](const std::string& line) { log_.push_back(line); });
  }
  bool logged(const std::string& part) const {
    for (const auto& line : log_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The catch-all rule with servers, as the network configurator sets it.
  static void installRule(DnsBackend& dns) {
    ASSERT_TRUE(dns.setLinkDns(kTunnel, kServers).ok());
    ASSERT_TRUE(dns.setLinkDomains(kTunnel, {{"~.", true}}).ok());
    ASSERT_TRUE(dns.setLinkDefaultRoute(kTunnel, true).ok());
  }

  std::string dir_;
  std::vector<std::string> log_;
};

TEST_F(ResolvConfBackendTest, FileIsWrittenWhileTheRuleIsOnAndRestoredByteForByte) {
  const std::string original = "# from the DHCP client\nnameserver 192.0.2.1\nsearch example.net\n\n\tno newline";
  std::ofstream(path(), std::ios::binary) << original;
  ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
  auto dns = make();
  EXPECT_EQ(dns->description(), path() + " (systemd-resolved unreachable)");

  // Name servers alone do not send every name to the tunnel.
  ASSERT_TRUE(dns->setLinkDns(kTunnel, kServers).ok());
  EXPECT_EQ(read(path()), original);
  ASSERT_TRUE(dns->setLinkDomains(kTunnel, {{"~.", true}}).ok());
  ASSERT_TRUE(dns->setLinkDefaultRoute(kTunnel, true).ok());
  EXPECT_EQ(read(path()), kTunnelFile);
  EXPECT_TRUE(fs::exists(saved()));

  // The rule goes (an empty DNS list): the original is back.
  ASSERT_TRUE(dns->setLinkDomains(kTunnel, {}).ok());
  EXPECT_EQ(read(path()), original);
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(saved()));

  // On again, then the teardown's revert.
  ASSERT_TRUE(dns->setLinkDomains(kTunnel, {{"~.", true}}).ok());
  EXPECT_EQ(read(path()), kTunnelFile);
  ASSERT_TRUE(dns->setLinkDns(kTunnel, {}).ok());
  ASSERT_TRUE(dns->revertLink(kTunnel).ok());
  EXPECT_EQ(read(path()), original);
  EXPECT_FALSE(fs::exists(saved()));
}

TEST_F(ResolvConfBackendTest, SymbolicLinkOriginalComesBackAsTheSameLink) {
  fs::create_directories(dir_ + "/run/resolver");
  std::ofstream(dir_ + "/run/resolver/stub.conf") << "nameserver 127.0.0.53\n";
  ASSERT_EQ(::symlink("../run/resolver/stub.conf", path().c_str()), 0);
  auto dns = make();
  installRule(*dns);
  EXPECT_FALSE(fs::is_symlink(path()));
  EXPECT_EQ(read(path()), kTunnelFile);
  EXPECT_EQ(read(dir_ + "/run/resolver/stub.conf"), "nameserver 127.0.0.53\n");  // the target is not touched

  ASSERT_TRUE(dns->revertLink(kTunnel).ok());
  ASSERT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(fs::read_symlink(path()), "../run/resolver/stub.conf");
}

TEST_F(ResolvConfBackendTest, MissingOriginalIsMissingAgainAfterwards) {
  auto dns = make();
  installRule(*dns);
  EXPECT_EQ(read(path()), kTunnelFile);
  ASSERT_TRUE(dns->revertLink(kTunnel).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(path())));
}

// A run killed with the tunnel up leaves the tunnel's file and the saved
// original; the next start puts the original back, once.
TEST_F(ResolvConfBackendTest, NextStartAfterACrashRestoresTheOriginal) {
  const std::string original = "nameserver 192.0.2.1\n";
  std::ofstream(path()) << original;
  {
    auto crashed = make();
    installRule(*crashed);
  }  // no teardown
  EXPECT_EQ(read(path()), kTunnelFile);

  auto next = make();
  EXPECT_EQ(next->restoreAfterCrash(), path());
  EXPECT_EQ(read(path()), original);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_EQ(next->restoreAfterCrash(), "");
  EXPECT_EQ(read(path()), original);
}

// An original changed by someone else while the tunnel is up is not saved over:
// what stood there before the first write is what comes back.
TEST_F(ResolvConfBackendTest, RewritesKeepTheFirstOriginal) {
  const std::string original = "nameserver 192.0.2.1\n";
  std::ofstream(path()) << original;
  auto dns = make();
  installRule(*dns);
  ASSERT_TRUE(dns->setLinkDns(kTunnel, {{10, 1, 1, 1}}).ok());
  EXPECT_EQ(read(path()), kTunnelFile.substr(0, kTunnelFile.find("nameserver")) + "nameserver 10.1.1.1\n");
  ASSERT_TRUE(dns->revertLink(kTunnel).ok());
  EXPECT_EQ(read(path()), original);
}

// What another program leaves at the path while the tunnel is up is not
// overwritten at the stop: the original is dropped instead.
TEST_F(ResolvConfBackendTest, StopLeavesWhatAnotherProgramPutThereMeanwhile) {
  const std::string original = "nameserver 192.0.2.1\n";
  const std::string foreign = "# from the DHCP client, renewed\nnameserver 198.51.100.7\n";
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::function<void(const std::string& path)> expect;
  };
  const std::vector<Row> rows = {
      {"a file of its own", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << foreign; },
       [&](const std::string& p) { EXPECT_EQ(read(p), foreign); }},
      {"the tunnel's file rewritten in place with other servers",
       [&](const std::string& p) { std::ofstream(p, std::ios::app) << "nameserver 198.51.100.8\n"; },
       [&](const std::string& p) { EXPECT_EQ(read(p), kTunnelFile + "nameserver 198.51.100.8\n"); }},
      {"a symbolic link",
       [&](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::symlink("stub-resolv.conf", p.c_str()), 0);
       },
       [&](const std::string& p) { EXPECT_EQ(fs::read_symlink(p), "stub-resolv.conf"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << original;
    log_.clear();
    auto dns = make();
    installRule(*dns);
    ASSERT_EQ(read(path()), kTunnelFile);
    row.change(path());

    ASSERT_TRUE(dns->revertLink(kTunnel).ok());
    row.expect(path());
    EXPECT_FALSE(fs::exists(saved()));
    EXPECT_TRUE(logged("was changed by another program since the tunnel wrote it; left as it is, saved original "
                       "dropped"));
    fs::remove(path());
  }
}

// An apply while up that finds another program's file takes that file as the
// original and writes the tunnel's servers again; the stop then puts back the
// newer file, with its mode and owner.
TEST_F(ResolvConfBackendTest, RefreshWhileUpTakesAnotherProgramsFileAsTheOriginal) {
  std::ofstream(path(), std::ios::binary) << "nameserver 192.0.2.1\n";
  auto dns = make();
  installRule(*dns);
  ASSERT_TRUE(dns->refresh().ok());  // nothing changed: nothing written, nothing logged
  EXPECT_TRUE(log_.empty());

  const std::string foreign = "nameserver 198.51.100.7\n";
  const std::string beside = dir_ + "/etc/resolv.conf.dhcp";
  std::ofstream(beside, std::ios::binary) << foreign;
  ASSERT_EQ(::chmod(beside.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(beside.c_str(), 1001, 1002), 0);
  ASSERT_EQ(::rename(beside.c_str(), path().c_str()), 0);  // as a DHCP client replaces it

  ASSERT_TRUE(dns->refresh().ok());
  EXPECT_EQ(read(path()), kTunnelFile);
  EXPECT_TRUE(logged("was changed by another program while the tunnel is up"));
  ASSERT_TRUE(dns->revertLink(kTunnel).ok());
  EXPECT_EQ(read(path()), foreign);
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1002u);
  }
  EXPECT_FALSE(fs::exists(saved()));
}

// The original's owner comes back with it at the stop and after a crash.
TEST_F(ResolvConfBackendTest, OriginalOwnerAndModeComeBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string original = "nameserver 192.0.2.1\n";
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "after a crash" : "at the stop");
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << original;
    ASSERT_EQ(::chown(path().c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    if (crash) {
      {
        auto crashed = make();
        installRule(*crashed);
      }
      EXPECT_EQ(make()->restoreAfterCrash(), path());
    } else {
      auto dns = make();
      installRule(*dns);
      ASSERT_TRUE(dns->revertLink(kTunnel).ok());
    }
    EXPECT_EQ(read(path()), original);
    struct stat st{};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1001u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// The service holds only a few capabilities once it runs, CAP_FOWNER not among
// them: another user's file still comes back with its owner and mode, and a
// restore that fails says which call failed and keeps the saved original.
TEST_F(ResolvConfBackendTest, RestoreWithoutCapFownerKeepsOwnerAndModeOrSaysWhatFailed) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string original = "nameserver 192.0.2.1\n";
  struct Row {
    const char* name;
    std::vector<int> keep;
    std::string expected;  // what the child reports
  };
  const std::vector<Row> rows = {
      {"owner changes allowed", {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_NET_ADMIN, CAP_NET_RAW}, "restored"},
      {"no owner changes either", {CAP_DAC_OVERRIDE},
       "kept; netcfg: cannot put back " + path() + ": fchown: Operation not permitted; the saved original " + saved() +
           " stays"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_ + "/run");
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << original;
    ASSERT_EQ(::chown(path().c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      std::string report;
      if (restrictCapabilities(row.keep).err != 0) {
        report = "restriction failed";
      } else {
        auto dns = make();
        installRule(*dns);
        const bool reverted = dns->revertLink(kTunnel).ok();
        struct stat st{};
        const bool same = ::stat(path().c_str(), &st) == 0 && read(path()) == original && st.st_uid == 1001 &&
                          st.st_gid == 1001 && (st.st_mode & 07777) == 0640;
        if (reverted && same && !fs::exists(saved()) && log_.empty()) {
          report = "restored";
        } else if (!reverted && read(path()) == kTunnelFile && fs::exists(saved()) && log_.size() == 1) {
          report = "kept; " + log_.front();
        } else {
          report = "reverted=" + std::to_string(reverted) + " same=" + std::to_string(same) + " log=" +
                   ::testing::PrintToString(log_);
        }
      }
      const ssize_t n = ::write(fds[1], report.data(), report.size());
      ::_exit(n == ssize_t(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, row.expected);
  }
}

// A run killed with the tunnel up, and another program writing its own file
// before the next start: that file stays.
TEST_F(ResolvConfBackendTest, NextStartLeavesAFileWrittenAfterTheCrash) {
  std::ofstream(path()) << "nameserver 192.0.2.1\n";
  {
    auto crashed = make();
    installRule(*crashed);
  }
  const std::string foreign = "nameserver 198.51.100.7\n";
  std::ofstream(path(), std::ios::trunc) << foreign;
  EXPECT_EQ(make()->restoreAfterCrash(), "");
  EXPECT_EQ(read(path()), foreign);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_TRUE(logged("was changed by another program after the previous run; left as it is, saved original dropped"));
}

// The saved copy read at start is used only when nobody but root could have
// put it there; otherwise the resolver file stays as it is.
TEST_F(ResolvConfBackendTest, SavedCopyAtStartIsUsedOnlyWhenRootsAlone) {
  const bool root = ::geteuid() == 0;
  const std::string folder = dir_ + "/run/orbelan";
  struct Row {
    const char* name;
    bool needsRoot;
    std::function<void()> tamper;
    const char* reason;  // empty: the copy is used
  };
  const std::vector<Row> rows = {
      {"as saved", false, [] {}, ""},
      {"a symbolic link", false,
       [&] {
         ASSERT_EQ(::rename(saved().c_str(), (folder + "/elsewhere").c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", saved().c_str()), 0);
       },
       "it is a symbolic link"},
      {"a FIFO", false,
       [&] {
         ASSERT_EQ(::unlink(saved().c_str()), 0);
         ASSERT_EQ(::mkfifo(saved().c_str(), 0600), 0);
       },
       "it is not a regular file"},
      {"a foreign owner", true, [&] { ASSERT_EQ(::chown(saved().c_str(), 1001, 0), 0); }, "it is owned by uid 1001"},
      {"group-writable", false, [&] { ASSERT_EQ(::chmod(saved().c_str(), 0620), 0); },
       "it is writable by group or others"},
      {"writable by others", false, [&] { ASSERT_EQ(::chmod(saved().c_str(), 0602), 0); },
       "it is writable by group or others"},
      {"a folder not root's", true, [&] { ASSERT_EQ(::chown(folder.c_str(), 1001, 1001), 0); },
       "its folder is owned by uid 1001"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && !root) continue;
    fs::remove_all(dir_ + "/run");
    const std::string original = "nameserver 192.0.2.1\n";
    std::ofstream(path(), std::ios::trunc) << original;
    {
      auto crashed = make();
      installRule(*crashed);
    }
    row.tamper();
    log_.clear();
    const std::string restored = make()->restoreAfterCrash();
    if (std::string(row.reason).empty()) {
      EXPECT_EQ(restored, path());
      EXPECT_EQ(read(path()), original);
      EXPECT_TRUE(log_.empty());
    } else {
      EXPECT_EQ(restored, "");
      EXPECT_EQ(read(path()), kTunnelFile);
      EXPECT_TRUE(logged("netcfg: skip saved resolver file " + saved() + ": " + row.reason + "; " + path() +
                         " left as it is"))
          << ::testing::PrintToString(log_);
    }
  }
}

}  // namespace
}  // namespace platform
