// Error toasts of failed manager calls shown as feedback toasts: the sink the call
// layer's ErrorToasts hands its texts to. The shell installs it at start.
#pragma once

#include "app/shared/net/errors/error_toasts.h"

namespace appui {

class FeedbackErrorToastSink final : public neterrors::ErrorToastSink {
 public:
  void showErrorToast(const QString& text, const std::optional<QString>& semanticsId) override;
};

// Installs one process-wide sink into neterrors::ErrorToasts.
void installFeedbackErrorToastSink();

}  // namespace appui
