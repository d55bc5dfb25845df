#pragma once

// What the feedback form hands over for a submit or a reply; read, never changed.

#include "app/shared/common/widgets/upload_item.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace app {

enum class FeedbackType { suggestion, fault, other };

// The manager's numbers: other 1, suggestion 2, fault 3.
int64_t feedbackTypeWireNumber(FeedbackType type);

struct FeedbackDraft {
  FeedbackType type = FeedbackType::suggestion;
  QString content;
  std::vector<common::UploadItem> screenshots;
  bool attachLogs = false;  // only when the log section is shown and switched on
  int logDays = 1;
  int logExpireDays = 0;
  QStringList logFileIds;
  // When the log export was made; its window is named from this moment, so a
  // submit after midnight still names the days the file holds. None: at submit.
  std::optional<QDateTime> logExportedAt;
  std::optional<QString> feedbackId;  // the thread replied to; none for a new thread

  // File ids of the screenshots uploaded successfully, in item order.
  QStringList uploadedImageFileIds() const;
};

}  // namespace app
