/*
 * Checks the namespace helpers against the real kernel, as root: two joined namespaces must reach
 * each other by ping, and one must be gone once its object is destroyed.
 */
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

TEST(TestNetns, VethPairCarriesPingAndNamespaceIsRemoved) {
  ORBELAN_REQUIRE_ROOT();
  std::string name;
  {
    TestNetns a("a"), b("b");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // Copied, because the name is needed after the object is gone.
    name = a.name();
    ASSERT_TRUE(linkWithVeth(a, uniqueName("va"), "10.231.0.1/24", b, uniqueName("vb"), "10.231.0.2/24"));
    EXPECT_EQ(a.exec({"ping", "-c", "1", "-W", "2", "10.231.0.2"}).exitCode, 0);
    EXPECT_NE(a.dumpAddressesAndRoutes().find("10.231.0.1/24"), std::string::npos);
  }
  EXPECT_EQ(runCommand({"ip", "netns", "exec", name, "true"}).exitCode == 0, false);
}

}  // namespace
}  // namespace testsupport
