// Asks the manager for a one-time ticket of its web console. Failures show no toast
// of their own; the caller decides what the user sees.
#pragma once

#include <QString>

#include <optional>

#include "app/kit/future.h"

namespace app {

struct CascadeTicketResult {
  // The localized text of a known manager error code, when the manager sent one.
  std::optional<QString> errorMessage;
  std::optional<QString> ticket;
};

class CascadeTicketService {
 public:
  static kit::Task<CascadeTicketResult> request();
};

}  // namespace app
