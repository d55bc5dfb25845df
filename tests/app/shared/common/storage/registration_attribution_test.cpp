/*
 * Checks where a registration came from: the words allowed in a record, the app link it is parsed
 * from, its JSON form and its storage. Links and JSON both pass through the normalisers, so
 * differently spelled input ends in the same record. Storage adds a capture time, which a record
 * needs in order to be read again, and keeps the current platform under a key of its own that
 * outlives the record.
 */
#include <gtest/gtest.h>

#include "app/shared/common/storage/registration_attribution.h"
#include "app/shared/common/storage/registration_attribution_storage.h"
#include "app/shared/common/storage/storage_keys.h"
#include "storage_fixture.h"

namespace app {
namespace {

TEST(AttributionVocabulary, NormalisersMapOntoTheKnownWords) {
  struct Case {
    QString (*normalize)(const QString&);
    const char* input;
    const char* expected;
  };
  // Input is trimmed and lowercased, then looked up, with aliases folded together: "ins" gives
  // "instagram", and "rednote" and "xiaohongshu" give "red_note". Unknown words differ by kind: a
  // platform falls back to "portal", while a source or page becomes empty. "direct" is also empty,
  // meaning no source.
  const Case cases[] = {
      {AttributionPlatform::normalize, "portal", "portal"},
      {AttributionPlatform::normalize, " WEB ", "portal"},
      {AttributionPlatform::normalize, "ios_store", "ios_store"},
      {AttributionPlatform::normalize, "Google_Store", "google_store"},
      {AttributionPlatform::normalize, "mac_store", "mac_store"},
      {AttributionPlatform::normalize, "android", "android"},
      {AttributionPlatform::normalize, "macos", "macos"},
      {AttributionPlatform::normalize, "linux", "linux"},
      {AttributionPlatform::normalize, "Windows", "windows"},
      {AttributionPlatform::normalize, "", "portal"},
      {AttributionPlatform::normalize, "amiga", "portal"},
      {AttributionUtmSource::normalize, "", ""},
      {AttributionUtmSource::normalize, "direct", ""},
      {AttributionUtmSource::normalize, " InstaGram  ", "instagram"},
      {AttributionUtmSource::normalize, "ins", "instagram"},
      {AttributionUtmSource::normalize, "TikTok", "tiktok"},
      {AttributionUtmSource::normalize, "rednote", "red_note"},
      {AttributionUtmSource::normalize, "red_note", "red_note"},
      {AttributionUtmSource::normalize, "xiaohongshu", "red_note"},
      {AttributionUtmSource::normalize, "youtube", "youtube"},
      {AttributionUtmSource::normalize, "facebook", ""},
      {AttributionFromPage::normalize, " Front_Page", "front_page"},
      {AttributionFromPage::normalize, "privacy_check", "privacy_check"},
      {AttributionFromPage::normalize, "pricing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.normalize(c.input), c.expected) << c.input;
  }
}

TEST(AttributionLink, ParsesOnlyOpenAppLinksWithSourceData) {
  struct Case {
    const char* link;
    std::optional<RegistrationAttribution> expected;
  };
  // A link counts only with the right scheme and host, in any case, and at least one source field
  // left after normalising. "facebook" alone becomes empty and gives nothing, but with a campaign
  // beside it the record stands with an empty source. Values are URL-decoded, so "Spring+Sale"
  // reads "Spring Sale" and "%2F" a slash. The record's fields are platform, source, medium,
  // campaign and page, in that order.
  const Case cases[] = {
      {"yarv://open", std::nullopt},
      {"yarv://open?utm_source=direct", std::nullopt},
      {"yarv://open?utm_source=facebook", std::nullopt},
      {"yarv://invite?utm_source=tiktok", std::nullopt},
      {"orbelan://open?utm_source=tiktok", std::nullopt},
      {"https://open?utm_source=tiktok", std::nullopt},
      {"not a link at all", std::nullopt},
      {"yarv://open?utm_source=%20InstaGram%20", RegistrationAttribution{"windows", "instagram", "", "", ""}},
      {"yarv://open?utm_source=xiaohongshu&from_page=front_page",
       RegistrationAttribution{"windows", "red_note", "", "", "front_page"}},
      {"yarv://open?utm_source=facebook&utm_campaign=Spring+Sale",
       RegistrationAttribution{"windows", "", "", "Spring Sale", ""}},
      {"YARV://OPEN?utm_medium=Banner%2FTop", RegistrationAttribution{"windows", "", "Banner/Top", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistrationAttribution::tryParseOpenAppUri(c.link, "windows"), c.expected) << c.link;
  }
  // A page alone is enough for a record, and the platform passed in by the caller is normalised as
  // well.
  EXPECT_EQ(RegistrationAttribution::tryParseOpenAppUri("yarv://open?from_page=privacy_check", "web")->platform,
            "portal");
}

TEST(AttributionRecord, JsonReadsBackNormalised) {
  // Source and platform are normalised on reading, but the free-text medium keeps its case and
  // blanks. The number given for from_page and the missing campaign both read as empty.
  const auto record = RegistrationAttribution::fromJson(QJsonObject{
      {"platform", "web"}, {"utm_source", "INS"}, {"utm_medium", " Mixed Case "}, {"from_page", 3}});
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (RegistrationAttribution{"portal", "instagram", " Mixed Case ", "", ""}));
  EXPECT_FALSE(RegistrationAttribution::fromJson(QJsonValue("text")));
  // Empty fields are written out too, so the object has the same five members whatever the record
  // holds.
  EXPECT_EQ(record->toJson(), (QJsonObject{{"platform", "portal"},
                                           {"utm_source", "instagram"},
                                           {"utm_medium", " Mixed Case "},
                                           {"utm_campaign", ""},
                                           {"from_page", ""}}));
}

class AttributionStorageTest : public testing::StorageFixture {};

TEST_F(AttributionStorageTest, ARecordIsKeptWithItsCaptureTimeAndThePlatform) {
  // One write fills two keys: the record with its capture time, and the current platform.
  RegistrationAttributionStorage::write({"windows", "tiktok", "m", "c", "front_page"});
  const auto stored = kv().object(storage_keys::kRegistrationAttribution);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->value("captured_at").isString());
  EXPECT_EQ(kv().text(storage_keys::kRegistrationCurrentPlatform), QStringLiteral("windows"));
  // The capture time stays in storage; the record handed back has no field for it.
  EXPECT_EQ(RegistrationAttributionStorage::read(),
            (RegistrationAttribution{"windows", "tiktok", "m", "c", "front_page"}));
}

TEST_F(AttributionStorageTest, UndatedOrUnreadableRecordsAreRemovedWhenRead) {
  // The null value stands for a record without captured_at. The others are text that is no date,
  // and a number where text is expected.
  for (const QJsonValue& capturedAt : {QJsonValue(), QJsonValue("yesterday"), QJsonValue(12345)}) {
    QJsonObject record{{"platform", "windows"}, {"utm_source", "tiktok"}};
    if (!capturedAt.isNull()) {
      record.insert("captured_at", capturedAt);
    }
    kv().set(storage_keys::kRegistrationAttribution, record);
    // Reading has a side effect here: the rejected record is deleted, which the next check
    // confirms.
    EXPECT_EQ(RegistrationAttributionStorage::read(), std::nullopt);
    EXPECT_FALSE(kv().contains(storage_keys::kRegistrationAttribution));
  }
  // A value that is not an object is left as it is.
  kv().set(storage_keys::kRegistrationAttribution, "text");
  EXPECT_EQ(RegistrationAttributionStorage::read(), std::nullopt);
  EXPECT_TRUE(kv().contains(storage_keys::kRegistrationAttribution));
}

TEST_F(AttributionStorageTest, WithoutARecordRegistrationCarriesOnlyThePlatform) {
  // With neither a record nor a platform stored, there is nothing to send, not even a default
  // "portal".
  EXPECT_EQ(RegistrationAttributionStorage::readForRegistration(), std::nullopt);
  // The platform is normalised when set, so "Windows" comes back as "windows".
  RegistrationAttributionStorage::setCurrentPlatform("Windows");
  EXPECT_EQ(RegistrationAttributionStorage::readForRegistration(), (RegistrationAttribution{"windows", "", "", "", ""}));

  RegistrationAttributionStorage::write({"windows", "youtube", "", "", ""});
  // Clearing removes the record but not the platform that write stored beside it, so a later
  // registration still names its platform and no longer the "youtube" source.
  RegistrationAttributionStorage::clear();
  EXPECT_EQ(RegistrationAttributionStorage::readForRegistration(), (RegistrationAttribution{"windows", "", "", "", ""}));
  EXPECT_EQ(kv().text(storage_keys::kRegistrationCurrentPlatform), QStringLiteral("windows"));
}

}  // namespace
}  // namespace app
