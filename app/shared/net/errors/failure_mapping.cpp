/*
 * Turns one failed call into the outcome that the call layer logs and returns. mapFailure first
 * looks for an envelope, because its presence fixes the error kind and selects one of two text
 * sources: the generic one, which picks its own toast, or the envelope's, whose toast depends on
 * the error code and the call name. The MFA gate is only flagged in the outcome, not started here.
 */
#include "app/shared/net/errors/failure_mapping.h"

#include <array>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/net/errors/grpc_error_message.h"

namespace neterrors {
namespace {

// Calls whose screens show their own errors (a few are calls this client never makes).
constexpr std::array<const char*, 23> kOwnErrorCalls = {
    "renameUser",
    "authFlowResume",
    "userLogin",
    "campaignListActive",
    "getGlobalConfiguration",
    "userLogout",
    "authFlowInit",
    "authFlowGetChallenge",
    "authFlowVerify",
    "authFlowMfaVerify",
    "authFlowMfaSetupInitiate",
    "authFlowMfaSetupConfirm",
    "authPasswordFlowVerify",
    "authPasswordFlowComplete",
    "bindPhone",
    "bindEmail",
    "authSendCodeToPhone",
    "authSendCodeToEmail",
    "getYarvClientArtifacts",
    "getYarvClientArtifact",
    "getPrivacyCheck",
    "authRegister",
    "authFlowResume",
};

}  // namespace

ApiErrorKind errorKindOf(const CallFailure& failure, bool hasEnvelope) {
  // An envelope outranks the status: a status 4 failure that carries one is logged as
  // contract_error, not as timeout.
  if (hasEnvelope) return ApiErrorKind::contractError;
  switch (failure.type) {
    case CallFailure::Type::clientNotReady: return ApiErrorKind::serviceUnavailable;
    case CallFailure::Type::timeout: return ApiErrorKind::timeout;
    case CallFailure::Type::other: return ApiErrorKind::unknown;
    case CallFailure::Type::grpc: break;
  }
  switch (failure.statusCode) {
    case kStatusCancelled: return ApiErrorKind::cancelled;
    case kStatusDeadlineExceeded: return ApiErrorKind::timeout;
    case kStatusUnavailable: return ApiErrorKind::serviceUnavailable;
    default: return ApiErrorKind::unknown;
  }
}

bool envelopeToastAllowed(const QString& code, const QString& apiName) {
  if (errors::ErrorCodes::isFlowFatal(code) || errors::ErrorCodes::isMfaGateCode(code)) return false;
  // The match is exact and case-sensitive, so a renamed call must be renamed in the list too or
  // its toast appears.
  for (const char* name : kOwnErrorCalls) {
    if (apiName == QLatin1String(name)) return false;
  }
  return true;
}

FailureOutcome mapFailure(const CallFailure& failure, const QString& apiName, const CallContext& context) {
  FailureOutcome outcome;
  const auto envelope = GrpcErrorEnvelope::tryParse(failure);
  outcome.kind = errorKindOf(failure, envelope.has_value());
  if (failure.isGrpc()) {
    outcome.statusCode = failure.statusCode;
    outcome.statusText = failure.statusMessage;
  } else if (failure.type == CallFailure::Type::clientNotReady) {
    // The failure itself has status 0 here; 14 is put in for the log, while statusText stays
    // empty.
    outcome.statusCode = kStatusUnavailable;
  }
  if (!envelope) {
    // Leaves reason and errorCode unset, so their absence tells callers that no envelope came.
    outcome.message = GrpcErrorMessage::getGenericErrorMsg(failure, context);
    return outcome;
  }
  const bool toast = envelopeToastAllowed(envelope->code, apiName);
  outcome.message = GrpcErrorMessage::getEnvelopeErrorMsg(*envelope, toast, context);
  outcome.startMfaGate = errors::ErrorCodes::isMfaGateCode(envelope->code);
  // With no localized text, the message falls back to a non-empty reason, then to the code, which
  // parsing guarantees is not empty. The fallback is not toasted, since the toast was decided on
  // the empty text.
  if (outcome.message.isEmpty()) {
    outcome.message = envelope->reason && !envelope->reason->isEmpty() ? *envelope->reason : envelope->code;
  }
  outcome.reason = envelope->reason;
  outcome.errorCode = envelope->code;
  return outcome;
}

}  // namespace neterrors
