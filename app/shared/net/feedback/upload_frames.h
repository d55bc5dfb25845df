#pragma once

// The request frames of one file upload: the metadata frame (name and MD5 of the
// whole content) first, then the content in chunks of 262,144 bytes, the last one
// holding the rest. Empty content sends the metadata frame only.

#include "app/shared/generated/manager_client.pb.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace app {

inline constexpr qsizetype kUploadChunkSize = 262'144;

// 32 lower-case hexadecimal digits.
QString md5Hex(const QByteArray& bytes);

// What one upload sends; built once, streamed again from the start by each attempt.
struct UploadPayload {
  QString fileName;
  QString md5;
  QByteArray bytes;  // implicitly shared: frames copy one chunk at a time

  static UploadPayload of(QString fileName, QByteArray bytes);
};

// Produces the frames one at a time; nothing after the last one.
class UploadFrames {
 public:
  explicit UploadFrames(UploadPayload payload, qsizetype chunkSize = kUploadChunkSize);

  std::optional<manager::v25::client::File> next();

 private:
  UploadPayload payload_;
  qsizetype chunkSize_;
  bool metadataSent_ = false;
  qsizetype offset_ = 0;
};

}  // namespace app
