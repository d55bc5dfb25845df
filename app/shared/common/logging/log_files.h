// The on-disk layout of the application log: <root>/accounts/<sha256 of account
// id>/yarv-yyyyMMdd.txt, the folder walks over it and the 7-day clean-up. Walks never
// follow symbolic links, and only regular log files inside account folders are
// ever deleted. Blocking file-system work: run it on the log writer's thread.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace app {

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes of the account id (64 characters).
QString logAccountDirectoryKey(QStringView accountId);

// <root>/accounts/<key>.
QString logAccountFolder(const QString& logRoot, const QString& accountId);
// "yarv-yyyyMMdd.txt".
QString logFileName(const QDate& date);

// The date of the first "-(\d{8})\.txt" in a file name; nothing without one (or
// for an impossible date).
std::optional<QDate> logFileNameDate(QStringView fileName);

// Regular files (no symbolic links) directly in `folder` whose name ends in ".txt".
std::vector<QFileInfo> listLogFiles(const QString& folder);

// True when `path` exists as a symbolic link (a planted link is never written
// through or walked into).
bool isSymbolicLink(const QString& path);

// Whole days (remainder dropped) from local midnight of `date` to `now`.
qint64 wholeDaysSince(const QDate& date, const QDateTime& now);

inline constexpr int kLogRetentionDays = 7;

// Deletes the dated log files directly in `folder` that are more than 7 whole days
// old. A file that cannot be deleted is skipped. False when the folder cannot be read.
bool cleanupExpiredLogFiles(const QString& folder, const QDateTime& now);

// Cleans every account folder under <root>/accounts and removes those left empty.
// Stops at the first failure to read a folder; never walks into a symbolic link.
void cleanupAccountLogFolders(const QString& logRoot, const QDateTime& now);

}  // namespace app
