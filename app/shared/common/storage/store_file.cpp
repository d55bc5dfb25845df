#include "app/shared/common/storage/store_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace app {

QString freeSetAsidePath(const QString& path) {
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1.unreadable-%2").arg(path).arg(n);
    if (!QFileInfo::exists(candidate)) {
      return candidate;
    }
  }
}

namespace {

StoreFileLoad setAside(const QString& path, QString problem) {
  StoreFileLoad load;
  load.problem = std::move(problem);
  // rename() never replaces an existing file, so a name taken meanwhile just fails
  // and the next free one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString target = freeSetAsidePath(path);
    if (QFile::rename(path, target)) {
      load.kind = StoreFileLoad::Kind::setAside;
      load.setAsidePath = target;
      return load;
    }
  }
  load.kind = StoreFileLoad::Kind::stuck;
  return load;
}

}  // namespace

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
