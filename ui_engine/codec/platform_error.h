// The error a channel's other side answers with: a code, a message and optional details.
#pragma once

#include <string>

#include "ui_engine/codec/value.h"

namespace uiengine {

struct PlatformError {
  std::string code;
  std::string message;
  Value details;

  friend bool operator==(const PlatformError& a, const PlatformError& b) {
    return a.code == b.code && a.message == b.message && a.details == b.details;
  }
};

}  // namespace uiengine
