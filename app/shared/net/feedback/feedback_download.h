#pragma once

// DownloadFile of one feedback picture: the channel is made ready first, the chunks
// are joined in arrival order, and a broken stream is passed on as the transport
// reported it, neither wrapped nor retried.

#include "app/kit/cancel.h"
#include "app/kit/future.h"
#include "app/shared/net/feedback/feedback_failure.h"
#include "app/shared/net/repository/call_options.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace orbelan::net {
class GrpcClient;
}

namespace app {

inline constexpr std::chrono::seconds kDownloadTimeout{60};
// Log exports carry no size limit of their own; no download is larger than this.
inline constexpr qint64 kLargestDownload = 64 * 1024 * 1024;

// The largest file the client accepts: the manager's attachment limit when that
// is larger, else 64 MiB.
qint64 downloadLimit(qint64 managerMaxFileSize);
// "download too large (limit 67108864 bytes)"
QString downloadTooLargeMessage(qint64 limit);

struct FeedbackDownload {
  bool compressed = false;  // true: the thumbnail
  QString fileId;
  QString moduleId;  // the feedback thread
};

// `client` is the process-wide manager channel. The "authorization" value of
// `options` also goes into the request ("" when there is none). A file larger than
// `maxBytes` fails with downloadTooLargeMessage once the limit is passed.
kit::Task<FeedbackResult<QByteArray>> downloadFeedbackFile(orbelan::net::GrpcClient* client, CallOptions options,
                                                           FeedbackDownload download,
                                                           qint64 maxBytes = kLargestDownload,
                                                           kit::CancelToken cancel = {});

}  // namespace app
