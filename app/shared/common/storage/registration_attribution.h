#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace app {

// Normalisers of the attribution fields with a fixed vocabulary: trimmed, lower-cased
// and mapped onto the words the manager knows.
struct AttributionPlatform {
  static QString normalize(const QString& value);  // unknown or empty: "portal"
};
struct AttributionUtmSource {
  static QString normalize(const QString& value);  // unknown or "direct": ""
};
struct AttributionFromPage {
  static QString normalize(const QString& value);  // unknown: ""
};

// Where a user came from when an open-app link started the application.
struct RegistrationAttribution {
  QString platform;
  QString utmSource;
  QString utmMedium;
  QString utmCampaign;
  QString fromPage;

  // Source, medium, campaign or page present (the platform alone is not).
  bool hasSourceData() const;

  // A record from a "yarv://open?..." link; nothing for another link or one
  // without source data.
  static std::optional<RegistrationAttribution> tryParseOpenAppUri(const QString& link, const QString& platform);

  // The wire names "platform", "utm_source", "utm_medium", "utm_campaign", "from_page".
  QJsonObject toJson() const;
  static std::optional<RegistrationAttribution> fromJson(const QJsonValue& value);

  bool operator==(const RegistrationAttribution&) const = default;
};

}  // namespace app
