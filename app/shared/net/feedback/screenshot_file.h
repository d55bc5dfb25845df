#pragma once

// Reading a screenshot for upload under the manager's size limit. The limit is
// checked from the file's size before anything is read, and again while reading,
// so a file that grows meanwhile is still refused.

#include "app/shared/net/feedback/feedback_failure.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace app {

inline constexpr qint64 kDefaultMaxFileSize = 5'242'880;

// The manager's maxFileSize, or 5,242,880 bytes when it is not positive.
qint64 effectiveMaxFileSize(qint64 managerMaxFileSize);

// "image too large (limit 5242880 bytes)"
QString imageTooLargeMessage(qint64 limit);

// The last segment of the path, or "feedback-screenshot.png" when it has none.
QString screenshotFileName(const QString& path);

// The file's bytes; FeedbackApiException "image too large ..." above `limit`; a
// file-system error when the file cannot be read.
FeedbackResult<QByteArray> readScreenshot(const QString& path, qint64 limit);

}  // namespace app
