/*
 * Pins down how strictly the configuration's text readers treat their input, mostly through tables
 * of text and expected result. The list splitter and the leading-integer reader are lenient, while
 * the address, prefix and Base64 parsers refuse a whole text over one stray character.
 * FieldListReader sits above them, looking fields up by name and falling back to a caller's
 * default. Each table loop prints the offending text, so a failure points to its row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tunnel_service/config/base64.h"
#include "tunnel_service/config/comma_list.h"
#include "tunnel_service/config/config_fields.h"
#include "tunnel_service/config/decimal_field.h"
#include "tunnel_service/config/ipv4.h"

namespace tunnelsvc {
namespace {

// Empty pieces vanish wherever they stand, so "a,,b," gives two pieces, but a space counts as
// content: "a, b" yields " b" with its blank, and " " is a piece of its own.
TEST(SplitCommaList, DropsEmptyPiecesAndTrimsNothing) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {",,,", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b,", {"a", "b"}},
      {",a", {"a"}},
      {"a, b", {"a", " b"}},
      {" ", {" "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitCommaList(c.text), c.pieces) << "text: '" << c.text << "'";
  }
}

// Blanks and one sign may come first, and reading stops at the first non-digit: "443abc" is 443
// and "0x10" is 0, a real value distinct from no value. Without a digit, or outside the 64-bit
// range, there is no result rather than a clamped one.
TEST(ReadLeadingDecimal, ReadsLikePipeIntegerFields) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {"  42", 42},
      {"42  ", 42},
      {"+7", 7},
      {"-5", -5},
      {"443abc", 443},
      {"0x10", 0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readLeadingDecimal(c.text), c.value) << "text: '" << c.text << "'";
  }
}

TEST(FieldListReader, FirstFieldWinsAndIntegersFallBack) {
  const std::vector<std::uint8_t> blob = {1, 2, 3};
  const FieldListReader fields({{"a", "1"}, {"a", "2"}, {"n", "x"}, {"e", ""}, {"big", "99999999999999999999"}}, blob);
  EXPECT_EQ(fields.text("a"), "1");
  EXPECT_EQ(fields.text("missing"), "");
  // The default of 9 differs from the stored 1, so this shows that the field was really read. The
  // calls below reach the default through non-numeric, empty, absent and overflowing text.
  EXPECT_EQ(fields.integer("a", 9), 1);
  EXPECT_EQ(fields.integer("n", 9), 9);
  EXPECT_EQ(fields.integer("e", 9), 9);
  EXPECT_EQ(fields.integer("missing", 9), 9);
  EXPECT_EQ(fields.integer("big", 9), 9);
  EXPECT_EQ(fields.blob().size(), 3u);
}

TEST(Ipv4Address, AcceptsOnlyTheDottedDecimalForm) {
  EXPECT_EQ(parseIpv4Address("10.1.2.3"), (Ipv4Address{10, 1, 2, 3}));
  EXPECT_EQ(parseIpv4Address("0.0.0.0"), (Ipv4Address{0, 0, 0, 0}));
  for (const char* bad : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.1.2.3 ", " 10.1.2.3", "0x0a.1.2.3", "fd00::1",
                          "host.example"}) {
    EXPECT_FALSE(parseIpv4Address(bad)) << bad;
  }
  // The explicit length 13 keeps the NUL and "junk" in the string. A parser that stopped at the
  // NUL would see a valid 10.1.2.3.
  EXPECT_FALSE(parseIpv4Address(std::string("10.1.2.3\0junk", 13)));
}

// A bare address means /32. The digit count is limited as well as the value, so "/08" is read as 8
// while "/008" is refused, and signs and blanks are refused even where a number follows.
TEST(Ipv4Prefix, LengthIsOneOrTwoDigitsUpTo32) {
  struct Case {
    std::string text;
    std::optional<Ipv4Prefix> prefix;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", Ipv4Prefix{{10, 0, 0, 0}, 8}},
      {"10.0.0.1", Ipv4Prefix{{10, 0, 0, 1}, 32}},
      {"0.0.0.0/0", Ipv4Prefix{{0, 0, 0, 0}, 0}},
      {"10.0.0.0/32", Ipv4Prefix{{10, 0, 0, 0}, 32}},
      {"10.0.0.0/08", Ipv4Prefix{{10, 0, 0, 0}, 8}},
      // A lenient reading would make "/x" a default route and "/24abc" a /24.
      {"10.0.0.0/x", std::nullopt},
      {"10.0.0.0/24abc", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"10.0.0.0/-1", std::nullopt},
      {"10.0.0.0/+8", std::nullopt},
      {"10.0.0.0/ 8", std::nullopt},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/008", std::nullopt},
      {"10.0.0.0/8/8", std::nullopt},
      {"10.0.0/8", std::nullopt},
      {"/8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIpv4Prefix(c.text), c.prefix) << "text: '" << c.text << "'";
  }
}

TEST(Ipv4Address, FormatsAndOrdersNumerically) {
  EXPECT_EQ(formatIpv4Address({192, 168, 1, 20}), "192.168.1.20");
  // The first octet is the most significant, so comparing the integers orders addresses as their
  // dotted forms read.
  EXPECT_EQ(ipv4ToHostOrder({1, 2, 3, 4}), 0x01020304u);
  EXPECT_EQ(ipv4FromHostOrder(0x01020304u), (Ipv4Address{1, 2, 3, 4}));
}

// Whitespace is skipped before the shape is judged, so " QU\nJD\t" counts as four symbols. Padding
// may only close the final group, with at most two signs, and the URL-safe symbols "-" and "_" are
// refused. Text without any symbols is a failure, not an empty result.
TEST(Base64, StrictShapeAndPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {" QU\nJD\t", "ABC"},
      {"AAAA", std::string(3, '\0')},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"QUJ", std::nullopt},
      {"QUJDR", std::nullopt},
      {"Q=JD", std::nullopt},
      {"QU=D", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"QUI=QUJD", std::nullopt},
      {"QU*D", std::nullopt},
      {"QU-_", std::nullopt},
  };
  for (const Case& c : cases) {
    SecretBytes out;
    const bool ok = decodeBase64(c.text, out);
    // Must be an ASSERT: it leaves the test on a mismatch, so c.decoded is not dereferenced below
    // when it holds nothing.
    ASSERT_EQ(ok, c.decoded.has_value()) << "text: '" << c.text << "'";
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), *c.decoded) << "text: '" << c.text << "'";
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

}  // namespace
}  // namespace tunnelsvc
