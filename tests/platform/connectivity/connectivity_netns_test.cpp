// The Linux connectivity source inside a test namespace: a veth with an address
// is ethernet, a TUN adds vpn only, and without addresses nothing counts.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/connectivity/connectivity_source.h"
#include "tests/support/attached_tun.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace {

using platform::LinkKind;
using Kinds = std::vector<LinkKind>;

// sysfs shows the links of the namespace that mounts it.
class NamespaceSysfs {
 public:
  // nsenter changes only the network namespace, so the mount carries that namespace's links yet
  // still appears at dir_ for this process, which stays in its own mount namespace.
  explicit NamespaceSysfs(const testsupport::TestNetns& ns)
      : dir_(std::filesystem::temp_directory_path() / testsupport::uniqueName("sysfs", 40)) {
    std::filesystem::create_directories(dir_);
    ok_ = testsupport::runCommand({"nsenter", "--net=/run/netns/" + ns.name(), "mount", "-t", "sysfs", "sysfs",
                                   dir_.string()})
              .exitCode == 0;
  }
  // Unmounts first, since the folder cannot be removed while something is mounted on it.
  // MNT_DETACH lets the unmount succeed even if a file below is still open.
  ~NamespaceSysfs() {
    if (ok_) ::umount2((dir_ / "").c_str(), MNT_DETACH);
    std::filesystem::remove(dir_);
  }
  bool ok() const { return ok_; }
  std::string net() const { return (dir_ / "class" / "net").string(); }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

TEST(ConnectivityNetns, VethIsEthernetTunAddsVpnAndNoAddressesGiveNone) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("conn");
  ASSERT_TRUE(ns.ok());
  const std::string veth = testsupport::uniqueName("cva");
  const std::string peer = testsupport::uniqueName("cvb");
  const std::string tun = testsupport::uniqueName("ctun");
  ASSERT_EQ(ns.ip({"link", "add", veth, "type", "veth", "peer", "name", peer}).exitCode, 0);
  ns.ip({"link", "set", veth, "up"});
  ns.ip({"link", "set", peer, "up"});
  ASSERT_EQ(ns.ip({"addr", "add", "10.77.0.1/24", "dev", veth}).exitCode, 0);
  ns.ip({"addr", "add", "169.254.3.3/16", "dev", peer});  // link-local only: does not count

  NamespaceSysfs sysfs(ns);
  ASSERT_TRUE(sysfs.ok());
  // A socket belongs to the network namespace its thread is in when it is opened, so the thread
  // enters before the source is made.
  testsupport::ScopedNetnsEntry inside(ns);
  ASSERT_TRUE(inside.ok());
  auto source = platform::makeNetlinkConnectivitySource(platform::makeNetlinkLayer(), sysfs.net());

  // Guards reports, which the callback appends to and lastReport reads.
  std::mutex mutex;
  std::vector<Kinds> reports;
  auto watch = source->watch([&](Kinds kinds) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(kinds));
  });
  ASSERT_TRUE(watch);
  // Polls up to 200 times with 10 ms between, so about 2 s, and compares only the newest report.
  // Intermediate reports, such as one sent before the TUN has its address, do not fail the test.
  auto lastReport = [&](const Kinds& expected) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!reports.empty() && reports.back() == expected) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  // Both veth ends are up by now, and the result still holds ethernet once: kinds are listed, not
  // links.
  EXPECT_EQ(source->query(), (Kinds{LinkKind::ethernet}));

  testsupport::AttachedTun device(tun);
  ASSERT_TRUE(device.ok());
  ns.ip({"link", "set", tun, "up"});
  ASSERT_EQ(ns.ip({"addr", "add", "10.78.0.2/32", "dev", tun}).exitCode, 0);
  // The order counts here, because vectors are compared element by element: ethernet comes before
  // vpn.
  EXPECT_EQ(source->query(), (Kinds{LinkKind::ethernet, LinkKind::vpn}));
  EXPECT_TRUE(lastReport({LinkKind::ethernet, LinkKind::vpn}));

  ns.ip({"addr", "flush", "dev", veth});
  ns.ip({"addr", "flush", "dev", tun});
  EXPECT_EQ(source->query(), (Kinds{LinkKind::none}));
  EXPECT_TRUE(lastReport({LinkKind::none}));
  // Ends the watch while the TUN and the namespace still exist, so that taking them down is not
  // reported.
  watch.reset();
}

}  // namespace
