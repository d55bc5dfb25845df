#pragma once

// The result of every join and connect of the manager channel. The order is
// fixed: screens switch on the index.

#include <string>

namespace orbelan::net {

enum class GrpcInitErrorType {
  addressEmpty = 0,
  invalidAddressFormat = 1,
  connectionError = 2,
  configureManager = 3,  // never produced here; the sign-in screen leads to the manager setup
  success = 4,
  compatible = 5,
  hasNewVersion = 6,
  incompatible = 7,
  forceUpdate = 8,
};

// "GrpcInitErrorType.connectionError": the form used in log lines and errors.
std::string toString(GrpcInitErrorType type);

}  // namespace orbelan::net
