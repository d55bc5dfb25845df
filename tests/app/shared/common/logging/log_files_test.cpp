// File and folder naming, clean-up dates on day boundaries, and the folder walks
// around planted symbolic links.
#include "app/shared/common/logging/log_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/app/shared/common/logging/qstring_printer.h"
#include "tests/app/shared/common/logging/scoped_time_zone.h"

namespace app {
namespace {

// Creates missing parent folders as well, so a test can name a file in an account folder that does
// not exist yet.
void touch(const QString& path, const QByteArray& content = "x\n") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

QDateTime local(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); }

TEST(LogFiles, Naming) {
  // sha256("acc-1") from coreutils.
  EXPECT_EQ(logAccountDirectoryKey(u"acc-1"), "cf9df9b99fc0a24be13747e9ba144c730c889af804bc1abbb1be8918e5cd30e2");
}

TEST(LogFiles, FolderAndFileNames) {
  // The folder is named by the SHA-256 of the account ID in hex, 64 characters, so the ID itself
  // does not appear in the path.
  EXPECT_EQ(logAccountFolder("/r/logs", "acc-1"), "/r/logs/accounts/" + logAccountDirectoryKey(u"acc-1"));
  EXPECT_EQ(logAccountDirectoryKey(u"acc-1").size(), 64);
  EXPECT_EQ(logFileName(QDate(2025, 3, 1)), "yarv-20250301.txt");
  EXPECT_EQ(logFileNameDate(u"yarv-20250301.txt"), QDate(2025, 3, 1));
  // The wg- prefix is accepted too, and 29 February is valid in a leap year.
  EXPECT_EQ(logFileNameDate(u"wg-20240229.txt"), QDate(2024, 2, 29));
  EXPECT_FALSE(logFileNameDate(u"notes.txt"));
  // Seven digits are refused, and so is month 13 below, so the digits have to form a real date.
  EXPECT_FALSE(logFileNameDate(u"yarv-2025030.txt"));
  EXPECT_FALSE(logFileNameDate(u"yarv-20251301.txt"));
}

TEST(LogFiles, WholeDaysDropTheRemainder) {
  // 10:00 on 9 January is 8 days and 10 hours after the file's day began, which counts as 8. One
  // minute before midnight on the 8th still counts as 7.
  EXPECT_EQ(wholeDaysSince(QDate(2024, 1, 1), local(2024, 1, 9, 10, 0)), 8);
  EXPECT_EQ(wholeDaysSince(QDate(2024, 1, 1), local(2024, 1, 8, 23, 59)), 7);
  EXPECT_EQ(wholeDaysSince(QDate(2024, 1, 1), local(2024, 1, 1, 0, 0)), 0);
}

// The account folders here have plain names instead of hashed keys, which works because the
// clean-up goes by what lies under accounts and not by the form of the name.
class LogCleanup : public ::testing::Test {
 protected:
  QString root() const { return dir_.path() + "/logs"; }
  QString account(const char* name) const { return root() + "/accounts/" + name; }
  QTemporaryDir dir_;
};

TEST_F(LogCleanup, DeletesFilesMoreThanSevenWholeDaysOld) {
  const QString folder = account("a");
  touch(folder + "/yarv-20240101.txt");
  touch(folder + "/yarv-20240102.txt");
  touch(folder + "/notes.txt");
  touch(folder + "/yarv-20240101.log");

  // The file of 1 January is 7 whole days old here, which is not yet more than seven, so it stays.
  cleanupAccountLogFolders(root(), local(2024, 1, 8, 23, 59));
  EXPECT_TRUE(QFile::exists(folder + "/yarv-20240101.txt"));

  // Now that file is 8 days old and goes, while the one of 2 January is 7 days old and stays. The
  // names without a date or with another ending are left alone whatever their age.
  cleanupAccountLogFolders(root(), local(2024, 1, 9, 10, 0));
  EXPECT_FALSE(QFile::exists(folder + "/yarv-20240101.txt"));
  EXPECT_TRUE(QFile::exists(folder + "/yarv-20240102.txt"));
  EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
  EXPECT_TRUE(QFile::exists(folder + "/yarv-20240101.log"));
}

// Where the clocks skip midnight on the day summer time starts, that day's file
// still ages and goes.
TEST_F(LogCleanup, ADayWithoutAMidnightAgesLikeAnyOther) {
  const std::pair<const char*, QDate> cases[] = {{"America/Santiago", QDate(2026, 9, 6)},
                                                 {"America/Havana", QDate(2026, 3, 8)}};
  for (const auto& [zoneName, day] : cases) {
    SCOPED_TRACE(zoneName);
    ScopedTimeZone zone(zoneName);
    const QString file = account("a") + "/yarv-" + day.toString("yyyyMMdd") + ".txt";
    touch(file);
    // The day starts at 01:00, so noon on the next day is 35 hours later, one whole day.
    EXPECT_EQ(wholeDaysSince(day, QDateTime(day.addDays(1), QTime(12, 0), Qt::LocalTime)), 1);
    // Late on the seventh day the age is still 7; at noon on the eighth it is 8 and the file goes.
    cleanupAccountLogFolders(root(), QDateTime(day.addDays(7), QTime(23, 0), Qt::LocalTime));
    EXPECT_TRUE(QFile::exists(file));
    cleanupAccountLogFolders(root(), QDateTime(day.addDays(8), QTime(12, 0), Qt::LocalTime));
    EXPECT_FALSE(QFile::exists(file));
  }
}

// The file of 1 January is 9 days old and its deletion empties "old", so that folder goes in the
// same pass. "empty" never held a file and goes too, while "kept" holds a file only 2 days old.
TEST_F(LogCleanup, RemovesAccountFoldersLeftEmptyAndLeavesTheRoot) {
  touch(account("old") + "/yarv-20240101.txt");
  QDir().mkpath(account("empty"));
  touch(account("kept") + "/yarv-20240108.txt");
  touch(root() + "/yarv-20240101.txt");

  cleanupAccountLogFolders(root(), local(2024, 1, 10, 12, 0));
  EXPECT_FALSE(QFileInfo::exists(account("old")));
  EXPECT_FALSE(QFileInfo::exists(account("empty")));
  EXPECT_TRUE(QFile::exists(account("kept") + "/yarv-20240108.txt"));
  // Only account folders are cleaned.
  EXPECT_TRUE(QFile::exists(root() + "/yarv-20240101.txt"));
}

TEST_F(LogCleanup, PlantedLinksAreNeitherFollowedNorDeletedThrough) {
  // Outside the log tree: a folder of old "log" files and one old file.
  const QString outside = dir_.path() + "/outside";
  // Both outside files carry dates from 2020, so a walk that reached them through a link would
  // find them long overdue.
  touch(outside + "/yarv-20200101.txt");
  touch(dir_.path() + "/victim-20200101.txt");
  QDir().mkpath(root() + "/accounts");
  // An account folder that is a link to the outside folder.
  ASSERT_TRUE(QFile::link(outside, account("linked-folder")));
  // A dated file name in a real account folder that links to the outside file.
  touch(account("real") + "/yarv-20240110.txt");
  ASSERT_TRUE(QFile::link(dir_.path() + "/victim-20200101.txt", account("real") + "/yarv-20200101.txt"));

  cleanupAccountLogFolders(root(), local(2024, 1, 10, 12, 0));
  EXPECT_TRUE(QFile::exists(outside + "/yarv-20200101.txt"));
  EXPECT_TRUE(QFile::exists(dir_.path() + "/victim-20200101.txt"));
  // The link itself is still there, so the walk passed over it without removing it as an empty or
  // expired folder.
  EXPECT_TRUE(QFileInfo(account("linked-folder")).isSymLink());
  // The listing skips links as well: it returns the one real file and not the dated name that
  // points outside.
  EXPECT_EQ(listLogFiles(account("real")).size(), 1u);
  EXPECT_EQ(listLogFiles(account("real")).front().fileName(), "yarv-20240110.txt");
}

// Here the accounts folder itself is the link. Its target is laid out like a real one, with a
// subfolder holding an overdue file, so only a check on the accounts folder before the walk keeps
// that file in place.
TEST_F(LogCleanup, LinkedAccountsFolderIsNotWalked) {
  const QString outside = dir_.path() + "/elsewhere";
  touch(outside + "/a/yarv-20200101.txt");
  QDir().mkpath(root());
  ASSERT_TRUE(QFile::link(outside, root() + "/accounts"));
  cleanupAccountLogFolders(root(), local(2024, 1, 10, 12, 0));
  EXPECT_TRUE(QFile::exists(outside + "/a/yarv-20200101.txt"));
}

}  // namespace
}  // namespace app
