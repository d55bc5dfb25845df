#pragma once

#include <functional>
#include <utility>

#include "app/component_kit/core/listenable.h"

namespace tolm {

// The controller a component listens to: the caller's, or one the component made
// itself, which it owns and deletes when it lets go. `Controller` is a ChangeNotifier.
template <class Controller>
class ControllerLink {
 public:
  explicit ControllerLink(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  ControllerLink(const ControllerLink&) = delete;
  ControllerLink& operator=(const ControllerLink&) = delete;
  ~ControllerLink() { detach(); }

  // Listens to `given`, or to a controller from `makeOwned()` when there is none.
  template <class MakeOwned>
  void attach(Controller* given, MakeOwned&& makeOwned) {
    if (given) {
      listenTo(given, false);
    } else {
      listenTo(makeOwned(), true);
    }
  }

  void detach() {
    if (!controller_) return;
    controller_->removeListener(listener_);
    if (owned_) delete controller_;
    controller_ = nullptr;
    owned_ = false;
  }

  Controller* get() const { return controller_; }
  Controller* operator->() const { return controller_; }
  explicit operator bool() const { return controller_ != nullptr; }
  bool owned() const { return owned_; }

 private:
  void listenTo(Controller* controller, bool owned) {
    controller_ = controller;
    owned_ = owned;
    listener_ = controller_->addListener(onChange_);
  }

  std::function<void()> onChange_;
  Controller* controller_ = nullptr;
  bool owned_ = false;
  ChangeNotifier::ListenerId listener_ = 0;
};

}  // namespace tolm
