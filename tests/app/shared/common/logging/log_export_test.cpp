// The feedback export over a folder of daily files, across a daylight-saving change.
#include "app/shared/common/logging/log_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/app/shared/common/logging/qstring_printer.h"
#include "tests/app/shared/common/logging/scoped_time_zone.h"

namespace app {
namespace {

// A failed open ends only this helper, not the calling test, though the test is still marked as
// failed. The file is flushed and closed when it goes out of scope.
void write(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Reads the process time zone at the time of the call, so a test that depends on a zone has to set
// it up first.
QDateTime local(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); }

TEST(LogExport, RangeCountsCalendarDaysAcrossTheAutumnChange) {
  ScopedTimeZone berlin("Europe/Berlin");
  // 26 October 2025 has 25 hours in Berlin.
  const QDateTime now = local(2025, 10, 27, 10, 0);
  // Today counts as the first day, so two days reach back to the 26th. Taking 24 hours off
  // midnight of the 27th would give 01:00 on that 25-hour day.
  EXPECT_EQ(logExportRangeStart(now, 2), local(2025, 10, 26, 0, 0));
  // Zero days behaves like one day.
  EXPECT_EQ(logExportRangeStart(now, 0), local(2025, 10, 27, 0, 0));
  // Thirty days is cut to seven: the 27th and the six days before it, starting on the 21st.
  EXPECT_EQ(logExportRangeStart(now, 30), local(2025, 10, 21, 0, 0));
  EXPECT_EQ(formatExportTime(local(2025, 3, 1, 0, 0)), "2025-03-01T00:00:00.000");
}

// The files are written out of date order, so the order in the result has to come from their
// dates. The range covers the 26th and 27th, which leaves out the 25th and the future 28th.
TEST(LogExport, JoinsRecentNonEmptyFilesOldestFirst) {
  ScopedTimeZone berlin("Europe/Berlin");
  QTemporaryDir dir;
  const QString folder = dir.path();
  write(folder + "/yarv-20251025.txt", "too old\n");
  write(folder + "/yarv-20251027.txt", "2025-10-27 09:00:00.000 [INFO] [VPN] today\n");
  write(folder + "/yarv-20251026.txt",
        "{\"schemaVersion\":1,\"timestamp\":\"2025-10-26T01:30:00.000Z\",\"severityNumber\":9,"
        "\"severityText\":\"INFO\",\"tag\":\"VPN\",\"eventName\":\"connection.reconnect.started\","
        "\"body\":\"connection.reconnect.started\",\"attributes\":{}}\n");
  write(folder + "/wg-20251026.txt", "");  // empty: left out
  write(folder + "/yarv-20251028.txt", "future\n");
  write(folder + "/notes.txt", "no date\n");

  const auto text = exportRecentLogFiles(folder, local(2025, 10, 27, 10, 0), 2);
  // Fatal, because the text is dereferenced below.
  ASSERT_TRUE(text);
  // 01:30 UTC on the change day is 02:30 CET, after the clocks went back.
  EXPECT_EQ(*text,
            "Orbelan feedback log export\n"
            "range_start=2025-10-26T00:00:00.000\n"
            "range_end=2025-10-27T10:00:00.000\n"
            "\n"
            "--- yarv-20251026.txt ---\n"
            "2025-10-26 02:30:00.000 [INFO] [VPN] connection.reconnect.started\n"
            "\n"
            "\n"
            "--- yarv-20251027.txt ---\n"
            "2025-10-27 09:00:00.000 [INFO] [VPN] today\n"
            "\n"
            "\n");
}

// Zones whose clocks skip midnight on the day summer time starts.
struct SkippedMidnight {
  // An IANA zone name, looked up in the time zone data of the machine that runs the test.
  const char* zone;
  QDate day;
};
const SkippedMidnight kSkippedMidnights[] = {{"America/Santiago", QDate(2026, 9, 6)},
                                             {"America/Havana", QDate(2026, 3, 8)}};

QString dayFile(const QDate& date) { return "/yarv-" + date.toString("yyyyMMdd") + ".txt"; }

// A start built as 00:00 on such a day would name a time that does not exist, and comparing files
// against it could keep or drop the wrong ones.
TEST(LogExport, ADayWithoutAMidnightIsExportedLikeAnyOther) {
  for (const SkippedMidnight& c : kSkippedMidnights) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    QTemporaryDir dir;
    write(dir.path() + dayFile(c.day.addDays(-40)), "long ago\n");
    write(dir.path() + dayFile(c.day.addDays(-1)), "day before\n");
    write(dir.path() + dayFile(c.day), "the day\n");

    // A range of one day starts on the day itself.
    const QDateTime start = logExportRangeStart(QDateTime(c.day, QTime(10, 0), Qt::LocalTime), 1);
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(start.date(), c.day);
    // The clocks go from 00:00 straight to 01:00, so the day begins at 01:00.
    EXPECT_EQ(start.time(), QTime(1, 0));

    const auto oneDay = exportRecentLogFiles(dir.path(), QDateTime(c.day, QTime(10, 0), Qt::LocalTime), 1);
    ASSERT_TRUE(oneDay);
    EXPECT_TRUE(oneDay->contains("the day"));
    EXPECT_FALSE(oneDay->contains("day before"));
    EXPECT_FALSE(oneDay->contains("long ago"));

    // Seven days ending three days later reach back to three days before the change, which takes
    // in the day and the one before it but not the file from 40 days earlier.
    const auto week = exportRecentLogFiles(dir.path(), QDateTime(c.day.addDays(3), QTime(10, 0), Qt::LocalTime), 7);
    ASSERT_TRUE(week);
    EXPECT_TRUE(week->contains("the day"));
    EXPECT_TRUE(week->contains("day before"));
    EXPECT_FALSE(week->contains("long ago"));
  }
}

TEST(LogExport, NoFileInRangeGivesAnEmptyText) {
  QTemporaryDir dir;
  write(dir.path() + "/yarv-20200101.txt", "old\n");
  // The result holds a value, an empty text without the header. That differs from a failed export,
  // which holds none.
  EXPECT_EQ(exportRecentLogFiles(dir.path(), local(2025, 10, 27, 10, 0), 7), QString());
}

TEST(LogExport, UnreadableFileFailsTheExport) {
  // Permission bits do not stop root from reading, so the failure could not be provoked.
  if (geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  QTemporaryDir dir;
  write(dir.path() + "/yarv-20251027.txt", "secret\n");
  // The owner may write but not read, so opening the file for the export fails.
  QFile::setPermissions(dir.path() + "/yarv-20251027.txt", QFileDevice::WriteOwner);
  // One file that cannot be read makes the whole export return no value; it does not silently
  // leave that file out.
  EXPECT_FALSE(exportRecentLogFiles(dir.path(), local(2025, 10, 27, 10, 0), 1));
}

}  // namespace
}  // namespace app
