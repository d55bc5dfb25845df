// Texts of failed manager calls: the envelope's code in the user's language, or for
// a failure without envelope its raw message with a check-network or internal-error
// toast.
#pragma once

#include <QString>

#include <optional>

#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/errors/call_failure.h"
#include "app/shared/net/errors/grpc_error_envelope.h"

namespace neterrors {

class GrpcErrorMessage {
 public:
  static std::optional<QString> getErrorCode(const CallFailure& failure);
  // The failure's own text; may request the check-network or internal-error toast.
  static QString getGenericErrorMsg(const CallFailure& failure, const CallContext& context);
  // The envelope's text; shown as an error toast when `showToast`, not silent and not empty.
  static QString getEnvelopeErrorMsg(const GrpcErrorEnvelope& envelope, bool showToast, const CallContext& context);
  // "en" or "zh" by the stored language setting.
  static QString currentLanguage();
  static bool looksLikeNetworkFailure(const QString& text);
};

}  // namespace neterrors
