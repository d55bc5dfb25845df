/*
 * Checks the text rules of the DNS code with tables of raw input and expected result. An expected
 * std::nullopt means that the input is refused rather than repaired. Rows are compared with EXPECT
 * and print their raw text, so one wrong row does not hide the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/native/dns_split/dns_names.h"
#include "runner/native/dns_split/output_cleaning.h"

namespace runner::dns {
namespace {

// An accepted name is trimmed, lower-cased and given one leading dot. A single final dot goes, so
// "example.com.." still ends in one, while "." alone stays as the catch-all.
TEST(DnsNames, DomainsAreNormalisedOneWayAndOnlyPlainNamesPass) {
  struct Case {
    const char* raw;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"example.com", ".example.com"},
      {"  Example.COM\t", ".example.com"},
      {"example.com.", ".example.com"},  // one final dot dropped, for setting and removing alike
      {".Corp.Example.", ".corp.example"},
      {"example.com..", ".example.com."},
      {".", "."},
      {"my_host-1.lan", ".my_host-1.lan"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"'example.com'", std::nullopt},
      {"\"example.com\"", std::nullopt},
      {"a.com;rm -rf /", std::nullopt},
      {"$(reboot).com", std::nullopt},
      {"a.com\nb.com", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"ÄBC.com", std::nullopt},
      {"~example.com", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseDomain(c.raw), c.expected) << "raw: " << c.raw;
}

// Brackets are dropped only as a pair, and a port is refused. IPv6 text is rewritten in one form,
// so "FD00:0::53" and "fd00::53" compare equal.
TEST(DnsNames, NameServersMustBeAddresses) {
  struct Case {
    const char* raw;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"10.0.0.53", "10.0.0.53"},
      {" 10.0.0.53\r\n", "10.0.0.53"},
      {"[fd00::53]", "fd00::53"},
      {"FD00:0::53", "fd00::53"},
      {"::1", "::1"},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"10.0.0", std::nullopt},
      {"dns.example.com", std::nullopt},
      {"10.0.0.53:53", std::nullopt},
      {"10.0.0.53; reboot", std::nullopt},
      {"[10.0.0.53", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseNameServer(c.raw), c.expected) << "raw: " << c.raw;
}

TEST(DnsNames, RoutingDomainOfTheCatchAllAndOfANamedDomain) {
  EXPECT_EQ(routingDomain(".example.com"), "~example.com");
  EXPECT_EQ(routingDomain("."), "~.");
}

// A "Name :" line opens a new block, a "Namespace :" line does not, and text ahead of the first
// name forms its own block. Runs of spaces shrink to one, inner tabs stay, and a missing final
// line end is added.
TEST(OutputCleaning, LinesAreTrimmedCollapsedAndSplitAtNameLines) {
  struct Case {
    const char* raw;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"\r\n\n  \t\n", {}},
      {"Name        : {1}\r\nNamespace   : {.a.b}\r\n\r\nName : {2}\nNamespace : {.c}\n",
       {"Name : {1}\nNamespace : {.a.b}\n", "Name : {2}\nNamespace : {.c}\n"}},
      {"  before\n\nName : x\nafter  the   fact  \n", {"before\n", "Name : x\nafter the fact\n"}},
      {"one\ttab stays\nno line end", {"one\ttab stays\nno line end\n"}},
      {"Name :", {"Name :\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanOutput(c.raw), c.expected) << "raw: " << c.raw;
}

}  // namespace
}  // namespace runner::dns
