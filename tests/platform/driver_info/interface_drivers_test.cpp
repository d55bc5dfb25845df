/*
 * Puts a veth pair into a fresh namespace, enters it and lists the drivers seen from there,
 * expecting "veth" with a version for both ends and no entry for loopback. Entering comes before
 * listing, since the pair exists only in that namespace.
 */
#include "platform/driver_info/interface_drivers.h"

#include <gtest/gtest.h>

#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace platform {
namespace {

TEST(InterfaceDrivers, ReportsTheDriverOfEachLinkInTheNamespace) {
  ORBELAN_REQUIRE_ROOT();
  testsupport::TestNetns ns("drv");
  ASSERT_TRUE(ns.ok());
  std::string a = testsupport::uniqueName("drva");
  std::string b = testsupport::uniqueName("drvb");
  ASSERT_EQ(ns.ip({"link", "add", a, "type", "veth", "peer", "name", b}).exitCode, 0);
  testsupport::ScopedNetnsEntry inside(ns);
  ASSERT_TRUE(inside.ok());
  auto drivers = listInterfaceDrivers();
  int veths = 0;
  for (const auto& d : drivers) {
    EXPECT_NE(d.interfaceName, "lo");  // loopback reports no driver
    if (d.interfaceName == a || d.interfaceName == b) {
      EXPECT_EQ(d.driver, "veth");
      EXPECT_FALSE(d.version.empty());
      ++veths;
    }
  }
  // Both ends must be found; without the count, an empty list would pass the loop unchecked.
  EXPECT_EQ(veths, 2);
}

}  // namespace
}  // namespace platform
