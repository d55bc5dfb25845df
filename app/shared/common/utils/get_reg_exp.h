// Input validators of the sign-in and account screens.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace apputil {

struct GetRegExp {
  static const QRegularExpression& emailRegExp();
  static const QRegularExpression& usernameRegExp();  // 2..36 letters, digits, CJK and ! @ $ . _ -
  static const QRegularExpression& passwordRegExp();  // 6..128 letters, digits and ! @ $ . _ -
  // One character a password field accepts while typing.
  static const QRegularExpression& inputPassRegExp();

  static bool isEmail(const QString& text);
  static bool isUsername(const QString& text);
  static bool isPassword(const QString& text);
  // A valid mobile number of the ISO code's country; an unknown or empty code counts
  // as "CN"; any failure gives false.
  static bool isPhone(const QString& number, const QString& isoCode);
};

}  // namespace apputil
