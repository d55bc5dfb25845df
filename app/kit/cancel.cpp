// Cancellation tokens (see cancel.h).
#include "app/kit/cancel.h"

#include <vector>

namespace kit {

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), entry_(std::move(other.entry_)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // Drops the callback held so far; otherwise it would stay registered with no handle to remove
    // it.
    reset();
    state_ = std::move(other.state_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { reset(); }

void CancelRegistration::reset() {
  // Locked into locals so the members are already empty when the callback's captures are destroyed
  // below.
  auto state = state_.lock();
  auto entry = entry_.lock();
  state_.reset();
  entry_.reset();
  if (!entry) {
    return;
  }
  // Cleared, not only removed: a cancel that is running holds its own copy of the list.
  *entry = nullptr;
  if (state) {
    state->callbacks.remove(entry);
  }
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const {
  CancelRegistration registration;
  if (!state_) {
    return registration;
  }
  if (state_->cancelled) {
    callback();
    return registration;
  }
  auto entry = std::make_shared<std::function<void()>>(std::move(callback));
  state_->callbacks.push_back(entry);
  registration.state_ = state_;
  registration.entry_ = entry;
  return registration;
}

void CancelSource::cancel() {
  if (state_->cancelled) {
    return;
  }
  // Set before any callback runs: a nested cancel() returns at once, and an onCancel() from a
  // callback runs immediately instead of joining the list.
  state_->cancelled = true;
  std::vector<std::shared_ptr<std::function<void()>>> snapshot(state_->callbacks.begin(),
                                                                state_->callbacks.end());
  state_->callbacks.clear();
  for (auto& entry : snapshot) {
    // Moved out so the function survives resetting its own registration while it runs. An entry
    // reset by an earlier callback is empty: if A resets B, only A runs.
    auto callback = std::move(*entry);
    if (callback) {
      callback();
    }
  }
}

}  // namespace kit
