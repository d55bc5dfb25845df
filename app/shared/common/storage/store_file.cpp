#include "app/shared/common/storage/store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/shared/common/storage/storage_keys.h"

namespace app {

QString freeSetAsidePath(const QString& path) {
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1.unreadable-%2").arg(path).arg(n);
    struct stat st{};
    if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0 && errno == ENOENT) {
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

// Reads the whole of an open regular file of at most `limit` bytes; none when it
// cannot be read or is longer (it may have grown since it was measured).
std::optional<QByteArray> readBounded(int fd, qint64 limit, QString* error) {
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = QString::fromLocal8Bit(std::strerror(errno));
      return std::nullopt;
    }
    if (n == 0) return bytes;
    if (bytes.size() + n > limit) {
      *error = QStringLiteral("larger than %1 bytes").arg(limit);
      return std::nullopt;
    }
    bytes.append(buffer, n);
  }
}

// The copy kept of an unusable file: the owner's alone, and without the sign-in
// tokens an earlier version kept in it. Only a regular file is touched: a link,
// a FIFO or a device set aside stays as it is, and so does what it points to.
void protectSetAsideCopy(const QString& copy) {
  const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  ::fchmod(fd, 0600);
  QString error;
  const std::optional<QByteArray> text =
      st.st_size > kMaxStoreFileBytes ? std::nullopt : readBounded(fd, kMaxStoreFileBytes, &error);
  ::close(fd);
  if (!text) {
    // Too large to look for tokens in: not kept.
    QFile::remove(copy);
    return;
  }
  const QByteArray scrubbed = withoutTokenValues(*text);
  if (scrubbed == *text) {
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

// Renames the name itself, whatever it is (a link stays a link), never over
// another file and never by copying.
bool renameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  // A file system without RENAME_NOREPLACE: a second name, then the first goes.
  return ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), 0) == 0 &&
         ::unlink(source.constData()) == 0;
}

StoreFileLoad setAside(const QString& path, QString problem) {
  StoreFileLoad load;
  load.problem = std::move(problem);
  // The rename never replaces an existing file, so a name taken meanwhile just fails
  // and the next free one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QString target = freeSetAsidePath(path);
    if (renameNoReplace(path, target)) {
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
  const QByteArray name = QFile::encodeName(path);
  struct stat st{};
  if (::lstat(name.constData(), &st) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return setAside(path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  // Never followed nor opened: reading a device has no end, and a FIFO blocks the start.
  if (S_ISLNK(st.st_mode)) {
    return setAside(path, QStringLiteral("is a symbolic link"));
  }
  if (!S_ISREG(st.st_mode)) {
    return setAside(path, QStringLiteral("is not a regular file"));
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return setAside(path, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  // Replaced between the look and the open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return setAside(path, QStringLiteral("is not a regular file"));
  }
  QString readError;
  const std::optional<QByteArray> bytes = st.st_size > kMaxStoreFileBytes
                                              ? std::nullopt
                                              : readBounded(fd, kMaxStoreFileBytes, &readError);
  ::close(fd);
  if (!bytes) {
    return setAside(path, readError.isEmpty() ? QStringLiteral("is larger than %1 bytes").arg(kMaxStoreFileBytes)
                                              : QStringLiteral("cannot be read: %1").arg(readError));
  }

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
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
