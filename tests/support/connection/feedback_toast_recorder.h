// Records feedback toasts (message as the caller gave it, type, semantics
// identifier) while it lives, in place of showing them on a window.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/shared/common/ui/feedback/feedback_toast.h"

namespace testsupport {

class FeedbackToastRecorder final : public appui::FeedbackToastSink {
 public:
  struct Toast {
    QString message;
    appui::FeedbackToastType type;
    std::optional<QString> id;
  };

  FeedbackToastRecorder() : previous_(appui::feedbackToastSink()) { appui::setFeedbackToastSink(this); }
  ~FeedbackToastRecorder() override { appui::setFeedbackToastSink(previous_); }
  FeedbackToastRecorder(const FeedbackToastRecorder&) = delete;
  FeedbackToastRecorder& operator=(const FeedbackToastRecorder&) = delete;

  void showFeedbackToast(const QString& message, appui::FeedbackToastType type,
                         const std::optional<QString>& semanticsIdentifier) override {
    toasts.push_back({message, type, semanticsIdentifier});
  }

  // "<message>/<identifier>" of each toast, in order.
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& t : toasts) out.push_back(t.message + "/" + t.id.value_or(QString()));
    return out;
  }
  void clear() { toasts.clear(); }

  std::vector<Toast> toasts;

 private:
  appui::FeedbackToastSink* previous_;
};

}  // namespace testsupport
