// Service locator (see locator.h).
#include "app/kit/locator.h"

#include "app/kit/loop.h"

namespace kit {

// Builds lazy entries on demand and takes controllers through onInit, a posted onReady and
// onClose, with flags on the controller itself keeping each hook from running twice.
Locator& Locator::instance() {
  static Locator* locator = new Locator;
  return *locator;
}

Locator::~Locator() { clear(); }

bool Locator::build(Entry& entry) {
  if (!entry.factory) {
    return false;
  }
  Built built = entry.factory();
  // A factory that returns null stays in place, so the next find tries it again.
  if (!built.instance) {
    return false;
  }
  entry.instance = std::move(built.instance);
  entry.controller = std::move(built.controller);
  entry.factory = nullptr;
  start(entry);
  return true;
}

void Locator::start(Entry& entry) {
  std::shared_ptr<Controller> controller = entry.controller;
  if (!controller || controller->initialized_) {
    return;
  }
  controller->initialized_ = true;
  controller->onInit();
  // The weak pointer keeps the queued call from extending the controller's life; one removed
  // before that turn never gets onReady.
  post([weak = std::weak_ptr<Controller>(controller)] {
    if (auto alive = weak.lock(); alive && !alive->closed_) {
      alive->onReady();
    }
  });
}

bool Locator::removeKey(const Key& key, bool force) {
  auto it = entries_.find(key);
  if (it == entries_.end() || (it->second.permanent && !force)) {
    return false;
  }
  // Out of the map first, so onClose cannot find its own registration.
  std::shared_ptr<Controller> controller = std::move(it->second.controller);
  entries_.erase(it);
  close(controller);
  return true;
}

void Locator::close(const std::shared_ptr<Controller>& controller) {
  if (controller && controller->initialized_ && !controller->closed_) {
    // Set before onClose, so a controller registered under two tags closes once.
    controller->closed_ = true;
    controller->onClose();
  }
}

void Locator::clear() {
  // Emptying the map first lets onClose call the locator without disturbing this loop.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& [key, entry] : entries) {
    close(entry.controller);
  }
}

}  // namespace kit
