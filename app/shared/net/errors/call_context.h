// What a caller wants done with the errors of the manager calls it makes: shown as
// toasts or not, and which accessibility identifier its error toasts carry. The
// context is a plain value passed into the call: a coroutine keeps its copy in its
// frame, so overlapping calls each keep their own.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace neterrors {

inline constexpr char kAccountErrorToastId[] = "account.error.toast";

struct CallContext {
  bool silent = false;
  std::optional<QString> errorToastId;

  CallContext silently() const {
    CallContext copy = *this;
    copy.silent = true;
    return copy;
  }
  CallContext withAccountErrorToastId() const {
    CallContext copy = *this;
    copy.errorToastId = QString::fromLatin1(kAccountErrorToastId);
    return copy;
  }
};

// Runs `action(context)` with the silent flag set: none of its calls shows an
// error toast. The action receives the context to hand to the calls it makes.
template <typename Action>
auto runSilently(const CallContext& outer, Action&& action) {
  return std::forward<Action>(action)(outer.silently());
}

// Runs `action(context)` so that its error toasts carry "account.error.toast".
template <typename Action>
auto runWithErrorToastSemanticsIdentifier(const CallContext& outer, Action&& action) {
  return std::forward<Action>(action)(outer.withAccountErrorToastId());
}

}  // namespace neterrors
