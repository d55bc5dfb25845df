// One picked screenshot of the feedback form, as the image uploader reads it.
#pragma once

#include <optional>

#include <QString>

namespace common {

enum class UploadStatus { idle, uploading, success, failed };

struct UploadItem {
  QString localPath;
  UploadStatus status = UploadStatus::idle;
  std::optional<QString> fileId;  // the manager's id once uploaded
  friend bool operator==(const UploadItem&, const UploadItem&) = default;
};

}  // namespace common
