// Masking of e-mail addresses and phone numbers for display.
#pragma once

#include <QString>

#include <optional>

namespace apputil {

struct PhoneParts {
  QString countryCode;  // "+86", "86" or empty
  QString body;
  friend bool operator==(const PhoneParts&, const PhoneParts&) = default;
};

struct PrivacyUtils {
  static QString hidePrivateInfo(const QString& text);
  static QString hideEmail(const QString& text);
  static QString hidePhoneNumber(const QString& text);

  // Exposed for tests of the masking rules.
  static std::optional<PhoneParts> parsePhoneNumber(const QString& text);
};

}  // namespace apputil
