/*
 * Masks phone numbers and email addresses for display. hidePrivateInfo picks the kind by the
 * text's shape, and text of neither kind comes back unchanged. For phones, parsePhoneNumber splits
 * off the country code, the body alone is masked, and joinPhone puts the two together with a
 * blank. Numbers that already hold stars are accepted, so masking can be applied again.
 */
#include "app/shared/common/utils/privacy_utils.h"

#include <QRegularExpression>
#include <QStringList>

#include "app/shared/common/utils/phone_numbers.h"

namespace apputil {
namespace {

// Checks the shape only, one to four digits with or without "+", not whether the code exists.
bool isCountryCode(const QString& text) {
  static const QRegularExpression digits(QStringLiteral(R"(^\d{1,4}$)"));
  const QString stripped = text.startsWith('+') ? text.mid(1) : text;
  return digits.match(stripped).hasMatch();
}

bool allDigits(const QString& text) {
  static const QRegularExpression digits(QStringLiteral(R"(^\d+$)"));
  return digits.match(text).hasMatch();
}

QString joinPhone(const QString& countryCode, const QString& body) {
  return countryCode.isEmpty() ? body : countryCode + " " + body;
}

// Seven digits show three at the end so that one stays hidden: 1234567 gives 123****567, and
// 13812345678 gives 138****5678.
QString maskDigits(const QString& digits) {
  const int tail = digits.size() == 7 ? 3 : 4;
  return digits.left(3) + "****" + digits.right(tail);
}

std::optional<PhoneParts> matchKnownCountryCode(const QString& text) {
  const QString digits = text.mid(1);  // after "+"
  const auto& known = phone::knownCountryCodes();
  // The longest prefix is tried first, and at least one character must remain as body.
  // "+86138****5678" fails with 8613 and 861, then splits at 86.
  for (int length : {4, 3, 2, 1}) {
    if (length >= digits.size()) {
      continue;
    }
    const QString prefix = digits.left(length);
    if (known.contains(prefix)) {
      return PhoneParts{"+" + prefix, digits.mid(length)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PhoneParts> PrivacyUtils::parsePhoneNumber(const QString& input) {
  static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"));
  QString text = input.trimmed();
  text.replace(whitespace, QStringLiteral(" "));
  if (text.isEmpty()) {
    return std::nullopt;
  }
  const QStringList parts = text.split(' ');
  // "+86 138 1234 5678" gives "+86" and "13812345678"; the other blanks are dropped.
  if (parts.size() >= 2 && isCountryCode(parts.front())) {
    return PhoneParts{parts.front(), parts.mid(1).join(QString())};
  }
  if (!text.startsWith('+')) {
    // Thirteen characters are 86 plus an eleven-digit number, as in 8613812345678. Other texts
    // without "+" get an empty country code.
    if (text.startsWith(QLatin1String("86")) && text.size() == 13) {
      return PhoneParts{QStringLiteral("86"), text.mid(2)};
    }
    return PhoneParts{QString(), QString(text).remove(' ')};
  }
  // Numbers with stars skip the library and are split by known prefix, as are those it refuses.
  if (!text.contains('*')) {
    if (auto parsed = phone::parseInternational(text)) {
      return PhoneParts{"+" + QString::number(parsed->countryCode), parsed->nationalNumber};
    }
  }
  return matchKnownCountryCode(QString(text).remove(' '));
}

QString PrivacyUtils::hidePhoneNumber(const QString& text) {
  if (text.isEmpty()) {
    return text;
  }
  const std::optional<PhoneParts> parts = parsePhoneNumber(text);
  // Bodies under seven characters are too short for the mask and stay as they are.
  if (!parts || parts->body.size() < 7) {
    return text;
  }
  QString body;
  if (parts->body.contains('*')) {
    const QString digits = QString(parts->body).remove('*');
    // 138****5678 has seven visible digits and comes out the same; with fewer, the existing mask
    // is kept.
    body = allDigits(digits) && digits.size() >= 7 ? digits.left(3) + "****" + digits.right(4) : parts->body;
  } else if (allDigits(parts->body)) {
    body = maskDigits(parts->body);
  } else {
    return text;
  }
  return joinPhone(parts->countryCode, body);
}

QString PrivacyUtils::hideEmail(const QString& text) {
  if (text.isEmpty() || !text.contains('@')) {
    return text;
  }
  const QStringList parts = text.split('@');
  // More than one "@" leaves the text unchanged.
  if (parts.size() != 2) {
    return text;
  }
  const QString& local = parts[0];
  const int n = static_cast<int>(local.size());
  int leading = 0;
  int trailing = 0;
  if (n >= 6) {
    leading = 3;
    trailing = 2;
  } else if (n >= 3) {
    leading = 1;
    trailing = 1;
  }
  // "user01" becomes "use*01", "abcd" becomes "a**d" and "ab" becomes "**". Four stars is the
  // limit, so long names do not show their length.
  const int stars = std::min(n - leading - trailing, 4);
  return local.left(leading) + QString(std::max(stars, 0), '*') + local.right(trailing) + "@" + parts[1];
}

QString PrivacyUtils::hidePrivateInfo(const QString& text) {
  if (text.isEmpty()) {
    return text;
  }
  // Digits and stars with an optional "+" and at most one gap count as a phone number.
  static const QRegularExpression phoneLike(QStringLiteral(R"(^\+?[\d*]+(?:\s+[\d*]+)?$)"));
  if (phoneLike.match(text.trimmed()).hasMatch()) {
    return hidePhoneNumber(text);
  }
  if (text.contains('@')) {
    return hideEmail(text);
  }
  return text;
}

}  // namespace apputil
