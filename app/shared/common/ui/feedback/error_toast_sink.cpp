/*
 * Forwards error texts from the call layer to the feedback toasts, through one sink created at the
 * first install and never deleted.
 */
#include "app/shared/common/ui/feedback/error_toast_sink.h"

#include "app/shared/common/ui/feedback/feedback_toast.h"

namespace appui {

void FeedbackErrorToastSink::showErrorToast(const QString& text, const std::optional<QString>& semanticsId) {
  showFeedbackErrorToast(text, semanticsId);
}

void installFeedbackErrorToastSink() {
  static FeedbackErrorToastSink* sink = new FeedbackErrorToastSink;
  neterrors::ErrorToasts::setSink(sink);
}

}  // namespace appui
