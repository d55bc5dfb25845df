#include "app/shared/common/logging/log_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/shared/common/logging/log_time_format.h"

namespace app {

QString logAccountDirectoryKey(QStringView accountId) {
  const QByteArray digest = QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex());
}

QString logAccountFolder(const QString& logRoot, const QString& accountId) {
  return logRoot + QStringLiteral("/accounts/") + logAccountDirectoryKey(accountId);
}

QString logFileName(const QDate& date) {
  return QStringLiteral("yarv-") + formatLogFileDate(date) + QStringLiteral(".txt");
}

std::optional<QDate> logFileNameDate(QStringView fileName) {
  thread_local const QRegularExpression kDated(QStringLiteral("-(\\d{8})\\.txt"));
  const auto match = kDated.match(fileName);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  const QStringView digits = match.capturedView(1);
  const QDate date(digits.sliced(0, 4).toInt(), digits.sliced(4, 2).toInt(), digits.sliced(6, 2).toInt());
  if (!date.isValid()) {
    return std::nullopt;
  }
  return date;
}

bool isSymbolicLink(const QString& path) { return QFileInfo(path).isSymLink(); }

std::vector<QFileInfo> listLogFiles(const QString& folder) {
  std::vector<QFileInfo> files;
  const QDir dir(folder);
  const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& entry : entries) {
    if (!entry.isSymLink() && entry.isFile() && entry.fileName().endsWith(QStringLiteral(".txt"))) {
      files.push_back(entry);
    }
  }
  return files;
}

qint64 wholeDaysSince(const QDate& date, const QDateTime& now) {
  const QDateTime midnight = date.startOfDay(Qt::LocalTime);
  return midnight.msecsTo(now) / (24LL * 3600 * 1000);
}

bool cleanupExpiredLogFiles(const QString& folder, const QDateTime& now) {
  const QFileInfo folderInfo(folder);
  if (folderInfo.isSymLink() || !folderInfo.isDir() || !folderInfo.isReadable()) {
    return false;
  }
  for (const QFileInfo& file : listLogFiles(folder)) {
    const auto date = logFileNameDate(file.fileName());
    if (!date || wholeDaysSince(*date, now) <= kLogRetentionDays) {
      continue;
    }
    // Looked at again right before the removal: a file swapped for a link stays.
    const QString path = file.absoluteFilePath();
    if (isSymbolicLink(path)) {
      continue;
    }
    QFile::remove(path);
  }
  return true;
}

void cleanupAccountLogFolders(const QString& logRoot, const QDateTime& now) {
  const QString accountsPath = logRoot + QStringLiteral("/accounts");
  const QFileInfo accountsInfo(accountsPath);
  if (!accountsInfo.exists() || accountsInfo.isSymLink() || !accountsInfo.isDir()) {
    return;
  }
  QDir accounts(accountsPath);
  const auto folders =
      accounts.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& folder : folders) {
    if (folder.isSymLink()) {
      continue;
    }
    if (!cleanupExpiredLogFiles(folder.absoluteFilePath(), now)) {
      return;
    }
    const QDir emptied(folder.absoluteFilePath());
    if (emptied.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      // rmdir removes only an empty real folder.
      accounts.rmdir(folder.fileName());
    }
  }
}

}  // namespace app
