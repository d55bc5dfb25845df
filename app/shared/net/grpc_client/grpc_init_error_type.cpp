/*
 * Turns a connect result into its fixed text for logs and errors, with one case per enumerator.
 */
#include "app/shared/net/grpc_client/grpc_init_error_type.h"

namespace orbelan::net {

std::string toString(GrpcInitErrorType type) {
  switch (type) {
    case GrpcInitErrorType::addressEmpty: return "GrpcInitErrorType.addressEmpty";
    case GrpcInitErrorType::invalidAddressFormat: return "GrpcInitErrorType.invalidAddressFormat";
    case GrpcInitErrorType::connectionError: return "GrpcInitErrorType.connectionError";
    case GrpcInitErrorType::configureManager: return "GrpcInitErrorType.configureManager";
    case GrpcInitErrorType::success: return "GrpcInitErrorType.success";
    case GrpcInitErrorType::compatible: return "GrpcInitErrorType.compatible";
    case GrpcInitErrorType::hasNewVersion: return "GrpcInitErrorType.hasNewVersion";
    case GrpcInitErrorType::incompatible: return "GrpcInitErrorType.incompatible";
    case GrpcInitErrorType::forceUpdate: return "GrpcInitErrorType.forceUpdate";
  }
  // Reached only by a value outside the enumerators, such as 9 cast to the type. The switch has no
  // default, which lets a compiler warn when a new enumerator has no case.
  return "GrpcInitErrorType.unknown";
}

}  // namespace orbelan::net
