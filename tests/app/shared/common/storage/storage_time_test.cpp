// The storage rules that depend on the wall clock, on the kit's virtual clock.
#include <gtest/gtest.h>

#include "app/kit/virtual_clock.h"
#include "app/shared/common/storage/registration_attribution_storage.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/storage/user_login_storage.h"
#include "storage_fixture.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using U = UserLoginStorage;

class StorageTimeTest : public testing::StorageFixture {
 protected:
  // The clock goes in before the store opens and comes out after it closes, so opening, settling
  // and closing also run on virtual time. TearDown has to reset it, because clock_ is destroyed
  // with the test object.
  void SetUp() override {
    kit::setProcessClock(&clock_);
    StorageFixture::SetUp();
  }
  void TearDown() override {
    StorageFixture::TearDown();
    kit::setProcessClock(nullptr);
  }
  kit::VirtualClock clock_;
};

TEST_F(StorageTimeTest, TheUpdateReminderStaysHiddenFor72HoursAfterADismissal) {
  U::setVersionIgnoreTimestamp();
  EXPECT_EQ(U::getVersionIgnoreTimestamp(), clock_.wallNow().toMSecsSinceEpoch());
  const QDateTime dismissed = clock_.wallNow();

  EXPECT_FALSE(U::shouldShowVersionUpdate());
  clock_.setWallTime(dismissed.addSecs(71 * 3600));
  EXPECT_FALSE(U::shouldShowVersionUpdate());
  // One millisecond short of the limit, 259,199,999 ms after the dismissal, still hides the
  // reminder; at exactly 259,200,000 ms it shows.
  clock_.setWallTime(dismissed.addMSecs(72 * 3600 * 1000 - 1));
  EXPECT_FALSE(U::shouldShowVersionUpdate());
  clock_.setWallTime(dismissed.addSecs(72 * 3600));
  EXPECT_TRUE(U::shouldShowVersionUpdate());

  // A clock set back before the dismissal keeps it hidden.
  clock_.setWallTime(dismissed.addSecs(-3600));
  EXPECT_FALSE(U::shouldShowVersionUpdate());
}

TEST_F(StorageTimeTest, AnAttributionIsValidForSevenDaysFromItsCapture) {
  RegistrationAttributionStorage::setCurrentPlatform("windows");
  const QDateTime captured = clock_.wallNow();
  RegistrationAttributionStorage::write({"windows", "tiktok", "", "spring", ""});
  // The clock has not moved yet, so this is its start time, stored as UTC text with milliseconds.
  EXPECT_EQ(kv().object(storage_keys::kRegistrationAttribution)->value("captured_at").toString(),
            QStringLiteral("2026-01-01T00:00:00.000Z"));

  clock_.setWallTime(captured.addSecs(6 * 86400 + 23 * 3600));
  EXPECT_EQ(RegistrationAttributionStorage::readForRegistration(),
            (RegistrationAttribution{"windows", "tiktok", "", "spring", ""}));

  // The limit itself is already too late: 6 days 23 hours still gave the record, 7 full days give
  // the current platform alone. That read also removes the stored record, as the next check shows.
  clock_.setWallTime(captured.addSecs(7 * 86400));
  EXPECT_EQ(RegistrationAttributionStorage::readForRegistration(), (RegistrationAttribution{"windows", "", "", "", ""}));
  EXPECT_FALSE(kv().contains(storage_keys::kRegistrationAttribution));
}

TEST_F(StorageTimeTest, ALaterLinkReplacesTheRecordAndItsCaptureTime) {
  const QDateTime first = clock_.wallNow();
  RegistrationAttributionStorage::write({"windows", "tiktok", "", "", ""});
  clock_.setWallTime(first.addSecs(5 * 86400));
  RegistrationAttributionStorage::write({"windows", "youtube", "", "", ""});
  // Day 8 is past the seven days of the first capture but only 3 days after the second. The record
  // is therefore still valid only because the second write renewed the capture time as well as the
  // content.
  clock_.setWallTime(first.addSecs(8 * 86400));
  EXPECT_EQ(RegistrationAttributionStorage::read(), (RegistrationAttribution{"windows", "youtube", "", "", ""}));
}

}  // namespace
}  // namespace app
