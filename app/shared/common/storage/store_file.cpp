#include "app/shared/common/storage/store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

#include "app/shared/common/storage/storage_keys.h"

namespace app {

QString freeSetAsidePath(const QString& path) {
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1.unreadable-%2").arg(path).arg(n);
    if (!QFileInfo::exists(candidate)) {
      return candidate;
    }
  }
}

QByteArray withoutTokenValues(const QByteArray& text) {
  // The value up to its closing quote, or to the end when the file was cut inside it.
  static const QRegularExpression tokenValue(
      QString::fromLatin1(R"re(("(?:%1|%2)"\s*:\s*)"(?:[^"\\]|\\.)*(?:"|\\?$))re")
          .arg(storage_keys::kAccessToken, storage_keys::kRefreshToken));
  const auto quoted = [](const QString& key) { return QByteArray('"' + key.toUtf8() + '"'); };
  if (!text.contains(quoted(storage_keys::kAccessToken)) && !text.contains(quoted(storage_keys::kRefreshToken))) {
    return text;  // byte for byte, also when it is no text at all
  }
  QString scrubbed = QString::fromUtf8(text);
  scrubbed.replace(tokenValue, QString::fromLatin1(R"re(\1"")re"));
  return scrubbed.toUtf8();
}

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The copy kept of an unusable file: the owner's alone, and without the sign-in
// tokens an earlier version kept in it.
void protectSetAsideCopy(const QString& copy) {
  QFile::setPermissions(copy, kOwnerOnly);
  QFile file(copy);
  if (!file.open(QIODevice::ReadOnly)) {
    return;
  }
  const QByteArray text = file.readAll();
  file.close();
  const QByteArray scrubbed = withoutTokenValues(text);
  if (scrubbed == text) {
    return;
  }
  QSaveFile rewrite(copy);
  if (rewrite.open(QIODevice::WriteOnly)) {
    rewrite.setPermissions(kOwnerOnly);
    if (rewrite.write(scrubbed) == scrubbed.size() && rewrite.commit()) {
      return;
    }
    rewrite.cancelWriting();
  }
  // A copy that still holds a token is not kept.
  QFile::remove(copy);
}

StoreFileLoad setAside(const QString& path, QString problem) {
  StoreFileLoad load;
  load.problem = std::move(problem);
  // rename() never replaces an existing file, so a name taken meanwhile just fails
  // and the next free one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString target = freeSetAsidePath(path);
    if (QFile::rename(path, target)) {
      protectSetAsideCopy(target);
      load.kind = StoreFileLoad::Kind::setAside;
      load.setAsidePath = target;
      return load;
    }
  }
  load.kind = StoreFileLoad::Kind::stuck;
  return load;
}

}  // namespace

int removeInterruptedWrites(const QString& path) {
  const QFileInfo store(path);
  // QSaveFile writes beside the file under "<name>.XXXXXX" and renames it at commit.
  const QString prefix = store.fileName() + QLatin1Char('.');
  int removed = 0;
  const QFileInfoList entries =
      QDir(store.absolutePath()).entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
  for (const QFileInfo& entry : entries) {
    const QString suffix = entry.fileName().mid(prefix.size());
    const bool temporary = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
      return c.isLetterOrNumber() && c.unicode() < 128;
    });
    if (temporary && !entry.isSymLink() && QFile::remove(entry.absoluteFilePath())) {
      ++removed;
    }
  }
  return removed;
}

StoreFileLoad loadStoreFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) {
    return {};
  }
  if (!file.open(QIODevice::ReadOnly)) {
    return setAside(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  const bool readFailed = file.error() != QFileDevice::NoError;
  const QString readError = file.errorString();
  file.close();
  if (readFailed) {
    return setAside(path, QStringLiteral("cannot be read: %1").arg(readError));
  }

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return setAside(path, QStringLiteral("is not JSON: %1 at offset %2")
                              .arg(parseError.errorString())
                              .arg(parseError.offset));
  }
  if (!document.isObject()) {
    return setAside(path, QStringLiteral("holds no JSON object"));
  }
  StoreFileLoad load;
  load.kind = StoreFileLoad::Kind::loaded;
  load.contents = document.object();
  return load;
}

}  // namespace app
