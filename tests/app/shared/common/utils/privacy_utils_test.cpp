/*
 * Feeds literal strings to the static PrivacyUtils functions and compares the masked or parsed
 * text. The tables stream the input into the failure message, so a broken row names itself. The
 * mask chooser comes after the two masks it picks from, with text fitting neither returned
 * unchanged.
 */
#include <gtest/gtest.h>

#include "app/shared/common/utils/privacy_utils.h"

namespace apputil {
namespace {

// The length before the "@" picks the mask: "ab" is starred whole, "abcde" keeps one letter at
// both ends, and "abcdefgh" keeps three and two. Twenty letters still give four stars, so the mask
// hides the length. Text without exactly one "@" stays as it is.
TEST(PrivacyUtils, HideEmail) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ab@x.com", "**@x.com"},
      {"abc@x.com", "a*c@x.com"},
      {"abcde@x.com", "a***e@x.com"},
      {"abcdefgh@x.com", "abc***gh@x.com"},
      {"abcdefghijklmnopqrst@x.com", "abc****st@x.com"},
      {"", ""},
      {"noat", "noat"},
      {"a@b@c", "a@b@c"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivacyUtils::hideEmail(c.in), c.out) << c.in;
}

TEST(PrivacyUtils, HidePhoneNumber) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"+86 13800138000", "+86 138****8000"},
      {"+8613800138000", "+86 138****8000"},
      {"8613800138000", "86 138****8000"},
      {"13800138000", "138****8000"},
      {"1234567", "123****567"},
      {"+86 123456", "+86 123456"},                // body under 7 characters
      {"+86 138****8000", "+86 138****8000"},      // masked, 7 digits: remasked the same
      {"+86 12**34", "+86 12**34"},                // masked, too few digits
      {"+1 2015550123", "+1 201****0123"},
      {"+44****1234567", "+44 123****4567"},      // "*" present: known dialling code
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivacyUtils::hidePhoneNumber(c.in), c.out) << c.in;
}

TEST(PrivacyUtils, HidePrivateInfoChoosesTheMask) {
  EXPECT_EQ(PrivacyUtils::hidePrivateInfo("+86 13800138000"), "+86 138****8000");
  EXPECT_EQ(PrivacyUtils::hidePrivateInfo("abcdefgh@x.com"), "abc***gh@x.com");
  EXPECT_EQ(PrivacyUtils::hidePrivateInfo("plain name"), "plain name");
  EXPECT_EQ(PrivacyUtils::hidePrivateInfo(""), "");
}

// The first run of blanks ends the dialling code and later blanks are dropped, so "138 0013 8000"
// without a plus splits into "138" and "00138000".
TEST(PrivacyUtils, ParsePhoneNumber) {
  EXPECT_EQ(PrivacyUtils::parsePhoneNumber("  +86   138 0013 8000 "), (PhoneParts{"+86", "13800138000"}));
  EXPECT_EQ(PrivacyUtils::parsePhoneNumber("138 0013 8000"), (PhoneParts{"138", "00138000"}));
  EXPECT_EQ(PrivacyUtils::parsePhoneNumber("   "), std::nullopt);
  EXPECT_EQ(PrivacyUtils::parsePhoneNumber("+999*"), std::nullopt);
}

}  // namespace
}  // namespace apputil
