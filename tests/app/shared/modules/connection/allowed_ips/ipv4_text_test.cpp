// Validators, safeGetIp and deduplication of allowed-IP texts.
#include <gtest/gtest.h>

#include "app/shared/modules/connection/allowed_ips/dedupe_allowed_ips.h"
#include "app/shared/modules/connection/allowed_ips/ipv4.h"
#include "app/shared/modules/connection/allowed_ips/safe_get_ip.h"

namespace connection {
namespace {

// Each text goes through both validators, and no row passes both: an address has no prefix length
// and a CIDR needs one, from 0 to 32. Surrounding spaces are not trimmed but make the text
// invalid.
TEST(Ipv4Validators, AddressAndCidrTexts) {
  struct Case {
    const char* text;
    bool address;
    bool cidr;
  };
  const Case cases[] = {
      {"10.1.2.3", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"010.001.002.003", true, false},  // leading zeros, read as decimal
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.", false, false},
      {"1..3.4", false, false},
      {"0x1.2.3.4", false, false},
      {"1234.1.1.1", false, false},
      {" 1.2.3.4", false, false},
      {"1.2.3.4 ", false, false},
      {"-1.2.3.4", false, false},
      {"10.0.0.0/8", false, true},
      {"10.0.0.0/0", false, true},
      {"10.0.0.0/32", false, true},
      {"10.0.0.0/08", false, true},
      {"10.0.0.0/33", false, false},
      {"10.0.0.0/", false, false},
      {"10.0.0.0/100", false, false},
      {"10.0.0/8", false, false},
      {"10.0.0.0/8/8", false, false},
      {"fd00::/8", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidIPAddress(c.text), c.address) << c.text;
    EXPECT_EQ(isValidCIDR(c.text), c.cidr) << c.text;
  }
}

TEST(Ipv4Validators, LeadingZerosAreDecimalNotOctal) {
  EXPECT_EQ(IPAddress::fromString("010.0.0.8")->toString(), "10.0.0.8");
  // Read as octal, 077 would be 63. The sum also fixes the layout of `value`, with the first octet
  // in the top byte.
  EXPECT_EQ(IPAddress::fromString("1.2.3.077")->value, (1u << 24) | (2u << 16) | (3u << 8) | 77u);
  EXPECT_FALSE(IPAddress::fromString("1.2.3.0377").has_value());  // four digits
}

// The address is kept as written for toString(), and the mask is applied when comparing.
// Containment goes one way: the /16 does not contain the /8 around it, yet the two overlap.
TEST(Ipv4Networks, ContainmentMasksTheWrittenAddress) {
  const auto n = *IPNetwork::fromCIDR("10.1.2.3/16");
  EXPECT_EQ(n.toString(), "10.1.2.3/16");
  EXPECT_TRUE(n.contains(*IPAddress::fromString("10.1.255.255")));
  EXPECT_FALSE(n.contains(*IPAddress::fromString("10.2.0.0")));
  EXPECT_TRUE(n.contains(*IPNetwork::fromCIDR("10.1.9.0/24")));
  EXPECT_FALSE(n.contains(*IPNetwork::fromCIDR("10.0.0.0/8")));
  EXPECT_TRUE(n.overlaps(*IPNetwork::fromCIDR("10.0.0.0/8")));
  // A prefix of 0 is its own edge case, since shifting a 32-bit value by 32 is undefined in C++.
  EXPECT_TRUE(IPNetwork::fromCIDR("0.0.0.0/0")->contains(*IPAddress::fromString("255.1.2.3")));
}

// A port is cut off after a name or a dotted address, even one behind "::ffff:". A bare "fd00::1"
// keeps its last group, bracketed text comes back whole with its port, and ":443" has an empty
// host.
TEST(SafeGetIp, HostPartOfAddressTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"10.1.2.3:7926", "10.1.2.3"},
      {"10.1.2.3", "10.1.2.3"},
      {"manager.example:443", "manager.example"},
      {"fd00::1", "fd00::1"},
      {"[fd00::1]:443", "[fd00::1]:443"},
      {"::ffff:10.1.2.3:443", "::ffff:10.1.2.3"},
      {":443", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeGetIp(in), out) << in;
}

TEST(DedupeAllowedIPs, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.0.0/24, 10.1.0.0/16,10.1.0.0/16,fd00::/8", "10.1.0.0/16,fd00::/8"},
      {"", ""},
      {",,", ""},
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.0.0.0/8,10.1.0.0/16", "10.0.0.0/8"},
      {"10.1.0.0/16,10.2.0.0/16,10.0.0.0/8", "10.0.0.0/8"},
      {"bad,10.1.0.0/16,bad,10.0.0.0/8,x", "bad,10.0.0.0/8,x"},
      {"10.1.0.0/16,fd00::/8,10.2.0.0/16,10.0.0.0/8", "fd00::/8,10.0.0.0/8"},
      {"10.99.0.1/32,10.99.0.0/16,10.20.0.0/24", "10.99.0.0/16,10.20.0.0/24"},
      {"10.1.2.3/16,10.1.0.0/16", "10.1.2.3/16"},  // same block written twice
      {" 1.2.3.4/32 ,1.2.3.5/32,", "1.2.3.4/32,1.2.3.5/32"},
      {"0.0.0.0/0,1.2.3.4/32,2.0.0.0/8", "0.0.0.0/0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utilDedupeAllowedIPs(in), out) << in;
}

}  // namespace
}  // namespace connection
