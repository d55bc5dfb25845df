/*
 * Produces the text of a failed call and requests the matching toast. Failures without envelope
 * keep their raw text as the returned message, and status code and wording decide between the
 * check-network toast and a general internal-error toast. Envelope failures use one localized text
 * for both the toast and the result. Silence and rate limits are left to ErrorToasts.
 */
#include "app/shared/net/errors/grpc_error_message.h"

#include <array>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/net/errors/error_toasts.h"

namespace neterrors {
namespace {

// Entries must be lower case, because the text is lowered before the search. They match anywhere
// in it, so a short entry also hits inside longer words.
constexpr std::array<const char*, 18> kNetworkFailureWords = {
    "failed host lookup",
    "nodename nor servname",
    "name or service not known",
    "no address associated with hostname",
    "socketexception",
    "network is unreachable",
    "connection refused",
    "connection reset",
    "connection terminated",
    "transport error",
    "deadline exceeded",
    "timed out",
    "timeout",
    "channel shutting down",
    "remote end was telling us to stop",
    "stream was not processed",
    "http request completed without a status",
    "cors",
};

}  // namespace

std::optional<QString> GrpcErrorMessage::getErrorCode(const CallFailure& failure) {
  const auto envelope = GrpcErrorEnvelope::tryParse(failure);
  if (!envelope) return std::nullopt;
  return envelope->code;
}

bool GrpcErrorMessage::looksLikeNetworkFailure(const QString& text) {
  const QString lower = text.toLower();
  for (const char* word : kNetworkFailureWords) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

QString GrpcErrorMessage::currentLanguage() { return i18n::errorTextLanguage(i18n::languageHost()); }

QString GrpcErrorMessage::getGenericErrorMsg(const CallFailure& failure, const CallContext& context) {
  // Other failures outside gRPC get no toast at all; only their printed form is returned.
  if (!failure.isGrpc()) {
    if (looksLikeNetworkFailure(failure.printed)) ErrorToasts::maybeShowCheckNetworkToast(context);
    return failure.printed;
  }
  QString message = failure.statusMessage.value_or(QString());
  if (message.isEmpty()) {
    // The message is empty in this branch, so without a printed form status 13 reads "gRPC Error
    // (code: 13, message: )".
    message = !failure.printed.isEmpty()
                  ? failure.printed
                  : QStringLiteral("gRPC Error (code: %1, message: %2)").arg(failure.statusCode).arg(message);
  }
  // Wording counts as well as status: status 13 with "Connection reset by peer" still leads to the
  // check-network toast.
  if (failure.statusCode == kStatusUnavailable || failure.statusCode == kStatusDeadlineExceeded ||
      looksLikeNetworkFailure(message)) {
    ErrorToasts::maybeShowCheckNetworkToast(context);
  } else {
    // The user sees the localized internal-error text, while the caller gets the raw message.
    ErrorToasts::showError(
        errors::ErrorCodeMessages::localize(QStringLiteral("shared.system.internal"), currentLanguage()), context);
  }
  return message;
}

QString GrpcErrorMessage::getEnvelopeErrorMsg(const GrpcErrorEnvelope& envelope, bool showToast,
                                              const CallContext& context) {
  const QString text = envelope.localizedMessage(currentLanguage());
  if (showToast) ErrorToasts::showError(text, context);
  return text;
}

}  // namespace neterrors
