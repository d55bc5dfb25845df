/*
 * Checks where the account field validators start and stop accepting text, and how the display
 * name filter removes characters while someone types. The validators run from tables; the filter
 * is called first on plain text and then on editing values, where the caret has to follow the
 * removed characters.
 */
#include <gtest/gtest.h>

#include "app/shared/common/utils/display_name_input_formatter.h"
#include "app/shared/common/utils/get_reg_exp.h"

namespace apputil {
namespace {

// Both ends of a length range are accepted: 2 to 36 for user names, 6 to 128 for passwords.
// Chinese letters pass in a user name but not in a password.
TEST(Validators, Table) {
  struct Case {
    // A plain function pointer lets one table serve several static checks; `what` is there because
    // the pointer would not name the failing one.
    bool (*check)(const QString&);
    const char* what;
    QString text;
    bool ok;
  } cases[] = {
      {GetRegExp::isEmail, "email", "a.b%c+d@example.com", true},
      {GetRegExp::isEmail, "email", "a@example.c", false},
      {GetRegExp::isEmail, "email", "a@@example.com", false},
      {GetRegExp::isEmail, "email", "", false},
      {GetRegExp::isUsername, "username", "ab", true},
      {GetRegExp::isUsername, "username", "a", false},
      {GetRegExp::isUsername, "username", "张三", true},
      {GetRegExp::isUsername, "username", QString("x").repeated(36), true},
      {GetRegExp::isUsername, "username", QString("x").repeated(37), false},
      {GetRegExp::isUsername, "username", "ab cd", false},
      {GetRegExp::isUsername, "username", "a!@$._-", true},
      {GetRegExp::isUsername, "username", "ab#", false},
      {GetRegExp::isPassword, "password", "12345", false},
      {GetRegExp::isPassword, "password", "123456", true},
      {GetRegExp::isPassword, "password", QString("p").repeated(128), true},
      {GetRegExp::isPassword, "password", QString("p").repeated(129), false},
      {GetRegExp::isPassword, "password", "密码密码密码", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.check(c.text), c.ok) << c.what << " " << c.text.toStdString();
  }
  EXPECT_TRUE(GetRegExp::inputPassRegExp().match("#").hasMatch());
  EXPECT_TRUE(GetRegExp::inputPassRegExp().match("]").hasMatch());
  EXPECT_FALSE(GetRegExp::inputPassRegExp().match("%").hasMatch());
}

// An unknown region "XX" and an empty one accept the mainland number too. Length alone does not
// decide: "01012345678" has eleven digits and still fails for CN.
TEST(Validators, PhoneByRegion) {
  struct Case {
    const char* number;
    const char* iso;
    bool ok;
  } cases[] = {
      {"13800138000", "CN", true},   {"13800138000", "XX", true},   {"13800138000", "", true},
      {"1380013800", "CN", false},   {"01012345678", "CN", false},  // a fixed line
      {"2015550123", "US", true},    {"07400123456", "GB", true},   {"0612345678", "FR", true},
      {"51234567", "HK", true},       {"abc", "CN", false},          {"", "CN", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetRegExp::isPhone(c.number, c.iso), c.ok) << c.number << " " << c.iso;
  }
}

// Blanks around a dropped emoji stay, hence the two in "Ann  Lee". A keycap emoji is a digit plus
// combining marks, so its "1" survives.
TEST(DisplayNameFilter, DropsEmojiAndControlsAndPlacesTheCaret) {
  EXPECT_EQ(DisplayNameInputFormatter::filter("Ann 😀 Lee\t"), "Ann  Lee");
  EXPECT_EQ(DisplayNameInputFormatter::filter("1️⃣x"), "1x");
  EXPECT_EQ(DisplayNameInputFormatter::filter("张-三 (¥+^)"), "张-三 (¥+^)");
  // Offsets count UTF-16 units and the emoji takes two, so caret 4 stands behind it and becomes 2
  // once they are gone.
  const auto typed = tolm::TextEditingValue::withCaret(QString("ab😀cd"), 4);  // after the emoji
  const auto out = DisplayNameInputFormatter::formatEditUpdate({}, typed);
  EXPECT_EQ(out.text, "abcd");
  EXPECT_TRUE(out.isCaretAt(2));
  // Without a valid caret the result puts it at the end of the filtered text, here 1.
  tolm::TextEditingValue noCaret{QString("x😀"), -1, -1, -1, -1};
  EXPECT_TRUE(DisplayNameInputFormatter::formatEditUpdate({}, noCaret).isCaretAt(1));
  // The range 0 to 2 is still being composed by an input method, so the value passes untouched,
  // emoji included.
  tolm::TextEditingValue composing{QString("ni😀"), 3, 3, 0, 2};
  EXPECT_EQ(DisplayNameInputFormatter::formatEditUpdate({}, composing), composing);
  const auto clean = tolm::TextEditingValue::withCaret(QString("ok"), 1);
  EXPECT_EQ(DisplayNameInputFormatter::formatEditUpdate({}, clean), clean);
}

}  // namespace
}  // namespace apputil
