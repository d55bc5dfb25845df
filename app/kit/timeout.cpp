// Bounded waits for void tasks (see timeout.h).
#include "app/kit/timeout.h"

namespace kit {

namespace {
// Reduces the race to a bool: a stored monostate means the task finished, an empty optional that
// the wait ended first. A failure of the task leaves through co_await.
Task<bool> finished(Task<std::optional<std::monostate>> race) {
  auto outcome = co_await race;
  co_return outcome.has_value();
}
}  // namespace

Task<bool> withTimeout(Task<void> task, Duration limit, CancelToken token, Clock& clock) {
  return finished(detail::firstOf<void>(std::move(task), limit, std::move(token), &clock));
}

Task<bool> withCancel(Task<void> task, CancelToken token) {
  return finished(detail::firstOf<void>(std::move(task), std::nullopt, std::move(token), nullptr));
}

}  // namespace kit
