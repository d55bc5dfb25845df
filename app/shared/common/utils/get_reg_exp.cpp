/*
 * Holds the account field patterns, each compiled once on first use and returned by reference. The
 * email, username and password patterns are anchored, so the whole text must fit; phone numbers go
 * to the phone library instead of a pattern.
 */
#include "app/shared/common/utils/get_reg_exp.h"

#include "app/shared/common/utils/phone_numbers.h"

namespace apputil {
namespace {
QRegularExpression unicode(const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
}
}  // namespace

const QRegularExpression& GetRegExp::emailRegExp() {
  static const QRegularExpression re = unicode(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
  return re;
}

const QRegularExpression& GetRegExp::usernameRegExp() {
  static const QRegularExpression re = unicode(R"(^[0-9a-zA-Z\x{4e00}-\x{9fa5}!@$._-]{2,36}$)");
  return re;
}

const QRegularExpression& GetRegExp::passwordRegExp() {
  static const QRegularExpression re = unicode(R"(^[0-9a-zA-Z!@$._-]{6,128}$)");
  return re;
}

// Not anchored, so a longer text matches as soon as one character fits; test one character at a
// time. It also takes # & * [ ], which passwordRegExp refuses.
const QRegularExpression& GetRegExp::inputPassRegExp() {
  static const QRegularExpression re = unicode(R"([a-zA-Z0-9!@#$&*.\-_\[\]])");
  return re;
}

bool GetRegExp::isEmail(const QString& text) { return emailRegExp().match(text).hasMatch(); }
bool GetRegExp::isUsername(const QString& text) { return usernameRegExp().match(text).hasMatch(); }
bool GetRegExp::isPassword(const QString& text) { return passwordRegExp().match(text).hasMatch(); }

bool GetRegExp::isPhone(const QString& number, const QString& isoCode) { return phone::isValidMobile(number, isoCode); }

}  // namespace apputil
