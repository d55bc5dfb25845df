// How the call layer reads a failed attempt: whether it marks the channel down,
// is a connection error worth a reconnect, may be retried, or shows that the
// request never left this machine. gRPC C++ words some failures differently from
// the texts the rules name; the channel's connect-failure mapping covers those.
#pragma once

#include <QString>

#include <grpcpp/support/status.h>

#include <optional>

#include "app/shared/net/errors/call_failure.h"

namespace app::callrules {

// The failure of a finished RPC, printed "gRPC Error (code: 14, codeName: UNAVAILABLE, message: ...)".
neterrors::CallFailure fromStatus(const grpc::Status& status);
// ensureReady answered false.
neterrors::CallFailure clientNotReady();

// The envelope's dotted code, for a gRPC failure that carries one.
std::optional<QString> envelopeCode(const neterrors::CallFailure& failure);

// The channel counts as disconnected after this failure.
bool marksDisconnected(const neterrors::CallFailure& failure);
// The manager's host name did not resolve.
bool isNameLookupFailure(const neterrors::CallFailure& failure);
// A reconnect may help (never for a failed name look-up).
bool isConnectionError(const neterrors::CallFailure& failure);
// A later attempt may succeed.
bool isRetryable(const neterrors::CallFailure& failure);
// The request cannot have reached the manager: the client was not ready, the
// connection was refused or the name did not resolve.
bool requestNeverLeft(const neterrors::CallFailure& failure);
// The session's token was rejected as expired, invalid or revoked.
bool isTokenExpiredError(const neterrors::CallFailure& failure);

// The calls that may still be retried without a stored access token.
bool allowsRetryWithoutToken(const QString& apiName);

}  // namespace app::callrules
