// The resolver-file backend on files in a temporary folder: what it writes while
// the catch-all rule is on, and that the original comes back byte for byte, as a
// file, as a symbolic link or as nothing, also after a crash.
#include "platform/resolv_conf/resolv_conf_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  std::shared_ptr<DnsBackend> make() { return makeResolvConfBackend(path(), saved(), dir_ + "/run/orbelan/rule"); }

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

}  // namespace
}  // namespace platform
