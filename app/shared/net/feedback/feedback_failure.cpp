/*
 * Renders feedback failures as text, choosing the form by the failure's type and source.
 */
#include "app/shared/net/feedback/feedback_failure.h"

namespace app {

QString FeedbackApiException::toString() const { return QStringLiteral("FeedbackApiException: ") + message; }

QString FeedbackTransferError::toString() const {
  if (source == Source::grpc) {
    return QStringLiteral("gRPC error (code %1): %2").arg(grpcCode).arg(message);
  }
  return message;
}

QString failureText(const FeedbackFailure& failure) {
  // Each alternative of FeedbackFailure must offer toString(), or this won't compile.
  return std::visit([](const auto& f) { return f.toString(); }, failure);
}

}  // namespace app
