// The platform VPN service's serial chain (private to its sources).
#pragma once

#include "app/yarv/vpn/desktop_vpn_service.h"

namespace yarv {

template <typename T>
kit::Task<void> DesktopVpnService::chainStep(kit::SharedFuture<void> previous, kit::Completer<void> turn,
                                             kit::Completer<T> result, std::function<kit::Task<T>()> action) {
  co_await previous;  // the tail never fails
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await action();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      result.fail(failure);
    else
      result.complete();
  } else {
    std::optional<T> value;
    try {
      value = co_await action();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      result.fail(failure);
    else
      result.complete(std::move(*value));
  }
  turn.complete();
}

template <typename T>
kit::Task<T> DesktopVpnService::runSerialized(std::function<kit::Task<T>()> action) {
  kit::Completer<T> result;
  kit::Completer<void> turn;
  kit::SharedFuture<void> previous = serialTail_;
  serialTail_ = turn.future();
  auto step = chainStep<T>(previous, turn, result, std::move(action));
  (void)step;  // runs on its own; the caller waits for the result only
  auto done = result.future();
  co_return co_await done;
}

}  // namespace yarv
