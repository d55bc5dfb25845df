/*
 * Reads a screenshot whole into memory, blocking the calling thread, and settles its name and size
 * limit for the upload. A file over the limit and a file that cannot be read come back as
 * different failure types.
 */
#include "app/shared/net/feedback/screenshot_file.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace app {

qint64 effectiveMaxFileSize(qint64 managerMaxFileSize) {
  return managerMaxFileSize > 0 ? managerMaxFileSize : kDefaultMaxFileSize;
}

QString imageTooLargeMessage(qint64 limit) { return QStringLiteral("image too large (limit %1 bytes)").arg(limit); }

QString screenshotFileName(const QString& path) {
  const QString name = QUrl::fromLocalFile(path).fileName();
  return name.isEmpty() ? QStringLiteral("feedback-screenshot.png") : name;
}

FeedbackResult<QByteArray> readScreenshot(const QString& path, qint64 limit) {
  const auto readError = [&](const QString& why) {
    return FeedbackTransferError{FeedbackTransferError::Source::fileSystem, 0,
                                 QStringLiteral("Cannot read %1: %2").arg(path, why)};
  };
  const QFileInfo info(path);
  if (info.isDir()) {
    return readError(QStringLiteral("Is a directory"));
  }
  // A missing file passes this test and fails in open below, which supplies the reason.
  if (info.exists() && info.size() > limit) {
    return FeedbackApiException{imageTooLargeMessage(limit)};
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return readError(file.errorString());
  }
  // Asks for one byte more than allowed: with a limit of 10, a 10-byte file yields 10 and passes,
  // while a longer one yields 11 and is refused.
  QByteArray bytes = file.read(limit + 1);
  if (file.error() != QFileDevice::NoError) {
    return readError(file.errorString());
  }
  if (bytes.size() > limit) {
    return FeedbackApiException{imageTooLargeMessage(limit)};
  }
  return bytes;
}

}  // namespace app
