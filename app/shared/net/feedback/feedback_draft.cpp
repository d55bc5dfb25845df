/*
 * Translates a feedback draft into the type number and file ids that the manager expects.
 */
#include "app/shared/net/feedback/feedback_draft.h"

namespace app {

int64_t feedbackTypeWireNumber(FeedbackType type) {
  switch (type) {
    case FeedbackType::suggestion:
      return 2;
    case FeedbackType::fault:
      return 3;
    case FeedbackType::other:
      return 1;
  }
  // Reached only by a value outside the enum, which then counts as a suggestion.
  return 2;
}

QStringList FeedbackDraft::uploadedImageFileIds() const {
  QStringList ids;
  for (const common::UploadItem& item : screenshots) {
    if (item.status == common::UploadStatus::success && item.fileId) {
      ids.append(*item.fileId);
    }
  }
  return ids;
}

}  // namespace app
