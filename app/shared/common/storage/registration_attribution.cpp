/*
 * Turns an open-app link into an attribution record and converts records to and from JSON.
 * Platform, source and page pass through normalisers with fixed word lists, while medium and
 * campaign are kept as given. The normalisers map their own results to themselves, so applying
 * them again when a record is saved and loaded changes nothing.
 */
#include "app/shared/common/storage/registration_attribution.h"

#include <QUrl>
#include <QUrlQuery>

namespace app {

namespace {

QString folded(const QString& value) { return value.trimmed().toLower(); }

// These names are JSON members, and all but kPlatform are also the query parameters of the link;
// changing one affects links and stored records alike.
const QString kPlatform = QStringLiteral("platform");
const QString kUtmSource = QStringLiteral("utm_source");
const QString kUtmMedium = QStringLiteral("utm_medium");
const QString kUtmCampaign = QStringLiteral("utm_campaign");
const QString kFromPage = QStringLiteral("from_page");

}  // namespace

QString AttributionPlatform::normalize(const QString& value) {
  const QString word = folded(value);
  static const QStringList kept = {QStringLiteral("ios_store"), QStringLiteral("google_store"),
                                   QStringLiteral("mac_store"), QStringLiteral("android"),
                                   QStringLiteral("macos"),     QStringLiteral("linux"),
                                   QStringLiteral("windows")};
  // For example " Windows " becomes "windows", while "ios" is not in the list and becomes
  // "portal".
  return kept.contains(word) ? word : QStringLiteral("portal");
}

QString AttributionUtmSource::normalize(const QString& value) {
  const QString word = folded(value);
  // Short and alternative spellings end in one word: "Ins" gives "instagram" and "RedNote" gives
  // "red_note".
  if (word == QLatin1String("ins") || word == QLatin1String("instagram")) {
    return QStringLiteral("instagram");
  }
  if (word == QLatin1String("tiktok") || word == QLatin1String("youtube")) {
    return word;
  }
  if (word == QLatin1String("rednote") || word == QLatin1String("red_note") ||
      word == QLatin1String("xiaohongshu")) {
    return QStringLiteral("red_note");
  }
  return {};
}

QString AttributionFromPage::normalize(const QString& value) {
  const QString word = folded(value);
  if (word == QLatin1String("front_page") || word == QLatin1String("privacy_check")) {
    return word;
  }
  return {};
}

bool RegistrationAttribution::hasSourceData() const {
  return !utmSource.isEmpty() || !utmMedium.isEmpty() || !utmCampaign.isEmpty() || !fromPage.isEmpty();
}

std::optional<RegistrationAttribution> RegistrationAttribution::tryParseOpenAppUri(const QString& link,
                                                                                   const QString& platform) {
  // Strict mode rejects a malformed link instead of repairing it, so blanks around the link are
  // trimmed first.
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("yarv") || url.host() != QLatin1String("open")) {
    return std::nullopt;
  }
  // Query texts from web pages write blanks as "+".
  QString query = url.query(QUrl::FullyEncoded);
  // Done while the query is still encoded, so that a real plus sign, sent as %2B, survives:
  // "a+b%2Bc" becomes "a%20b%2Bc" and decodes to "a b+c".
  query.replace(QLatin1Char('+'), QLatin1String("%20"));
  const QUrlQuery items(query);
  const auto item = [&items](const QString& key) { return items.queryItemValue(key, QUrl::FullyDecoded); };

  RegistrationAttribution record;
  record.platform = AttributionPlatform::normalize(platform);
  record.utmSource = AttributionUtmSource::normalize(item(kUtmSource));
  record.utmMedium = item(kUtmMedium);
  record.utmCampaign = item(kUtmCampaign);
  record.fromPage = AttributionFromPage::normalize(item(kFromPage));
  // Checked after normalising: a link whose only parameter is an unknown utm_source has an empty
  // source by now and yields nothing.
  if (!record.hasSourceData()) {
    return std::nullopt;
  }
  return record;
}

QJsonObject RegistrationAttribution::toJson() const {
  // The fields are public and may have been set without normalising, so it is done here again.
  return QJsonObject{
      {kPlatform, AttributionPlatform::normalize(platform)},
      {kUtmSource, AttributionUtmSource::normalize(utmSource)},
      {kUtmMedium, utmMedium},
      {kUtmCampaign, utmCampaign},
      {kFromPage, AttributionFromPage::normalize(fromPage)},
  };
}

std::optional<RegistrationAttribution> RegistrationAttribution::fromJson(const QJsonValue& value) {
  if (!value.isObject()) {
    return std::nullopt;
  }
  const QJsonObject object = value.toObject();
  // A missing member or one of another type reads as empty, which for the platform ends as
  // "portal". Other members are ignored, so the object may also carry the capture time.
  const auto text = [&object](const QString& key) {
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
  };
  RegistrationAttribution record;
  record.platform = AttributionPlatform::normalize(text(kPlatform));
  record.utmSource = AttributionUtmSource::normalize(text(kUtmSource));
  record.utmMedium = text(kUtmMedium);
  record.utmCampaign = text(kUtmCampaign);
  record.fromPage = AttributionFromPage::normalize(text(kFromPage));
  return record;
}

}  // namespace app
