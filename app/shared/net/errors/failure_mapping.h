// What the call layer does with a failed manager call: its error kind for the call
// log, the text and code of the failed result, the toast (shown here), and whether
// the MFA gate must hear of it.
#pragma once

#include <QString>

#include <optional>

#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/errors/call_failure.h"
#include "app/shared/net/errors/grpc_error_envelope.h"

namespace neterrors {

struct FailureOutcome {
  QString message;
  std::optional<QString> reason;
  std::optional<QString> errorCode;
  ApiErrorKind kind = ApiErrorKind::unknown;
  // For the call log: the gRPC status (14 for a client that is not ready) and message.
  std::optional<int> statusCode;
  std::optional<QString> statusText;
  // The failure carried the forced-MFA code: start the gate, do not await it.
  bool startMfaGate = false;
};

ApiErrorKind errorKindOf(const CallFailure& failure, bool hasEnvelope);

// False for flow-fatal and MFA-gate codes and for calls that show their own errors.
bool envelopeToastAllowed(const QString& code, const QString& apiName);

// The whole mapping of one failed call; shows the toast its context allows.
FailureOutcome mapFailure(const CallFailure& failure, const QString& apiName, const CallContext& context);

}  // namespace neterrors
