// The runner's own DNS commands (rtnetlink, systemd's bus, resolvectl) with only the
// outside world faked: a network namespace, a private bus with systemd's manager on
// it, and the fake resolvectl.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <optional>

#include "runner/native/dns_split/dns_split_commands.h"
#include "tests/support/fake_resolvectl/fake_resolvectl_env.h"
#include "tests/support/fake_systemd1/fake_systemd1.h"
#include "tests/support/netns.h"
#include "tests/support/private_bus/private_bus.h"
#include "tests/support/root_guard.h"

namespace runner::dns {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Keeps the name pointer itself, so it must outlive the object, as string literals do. The old
  // value is copied before setenv runs, because the text getenv points to may change once the
  // variable is set again.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable did not exist before. The destructor then removes it, since an unset
  // variable and an empty one are different to a reader.
  std::optional<std::string> old_;
};

TEST(DnsSplitSystem, TheRunnersRepairForgetsTheNamespacesNeighboursAndRestartsARunningResolver) {
  if (!testsupport::haveRoot()) GTEST_SKIP() << "needs root (network namespaces); run as root";
  // Qt keeps a reference to argc and to the argv array, so they are static. The application object
  // is not deleted here and serves whatever runs later in this process.
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "dns_split_system_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  testsupport::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon";
  testsupport::FakeSystemd1 systemd(bus.address());
  ASSERT_TRUE(systemd.ok());
  systemd.setRunning("systemd-resolved.service");

  testsupport::TestNetns ns("dnsr"), peer("dnsp");
  ASSERT_TRUE(ns.ok() && peer.ok());
  const std::string veth = testsupport::uniqueName("dnsv");
  ASSERT_TRUE(testsupport::linkWithVeth(ns, veth, "192.0.2.10/24", peer, testsupport::uniqueName("dnsw"),
                                        "192.0.2.1/24"));
  ASSERT_EQ(ns.ip({"neigh", "add", "192.0.2.20", "lladdr", "02:00:00:00:00:20", "dev", veth, "nud", "stale"}).exitCode,
            0);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // These must be set before makeDnsSplitCommands() runs below. They are declared after dir, so
  // the old values are back before the directory is removed.
  ScopedEnv runtime("ORBELAN_RUNNER_RUNTIME_DIR", dir.filePath("runtime").toStdString());
  ScopedEnv resolvectl("ORBELAN_RESOLVECTL", FAKE_RESOLVECTL_PROGRAM);
  ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  testsupport::useFakeResolvectl({.state = dir.filePath("resolved.json").toStdString()});

  Answer answer;
  {
    // The inner block ends the stay in the namespace before the checks run. waitFor spins an event
    // loop until the repair is done, which is why an application object must exist by now.
    testsupport::ScopedNetnsEntry inside(ns);
    ASSERT_TRUE(inside.ok());
    answer = QCoro::waitFor(makeDnsSplitCommands()->repairDnsComponents());
  }
  const auto* blocks = std::get_if<std::vector<std::string>>(&answer);
  // The right-hand side is evaluated only when the check fails, so the error alternative is read
  // only when it may be there.
  ASSERT_NE(blocks, nullptr) << std::get<uiengine::PlatformError>(answer).message;
  EXPECT_EQ(*blocks, (std::vector<std::string>{"Backed up 0 DNS rules\nDNS cache flushed\nNetwork caches reset\n"
                                               "DNS client service restarted\nCurrent DNS rules count: 0\n"
                                               "DNS components repair completed successfully\n"}));
  const std::string neighbours = ns.ip({"-4", "neigh", "show", "dev", veth}).output;
  EXPECT_EQ(neighbours.find("192.0.2.20 "), std::string::npos) << neighbours;
  EXPECT_EQ(systemd.restarts("systemd-resolved.service"), 1);
}

}  // namespace
}  // namespace runner::dns
