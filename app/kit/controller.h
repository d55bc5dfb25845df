// Base of objects whose life the service locator drives: onInit runs inside
// put (or at the first find of a lazy registration), onReady in a later turn of
// the loop (after the next frame) unless deleted first, onClose on delete.
#pragma once

namespace kit {

class Locator;

class Controller {
 public:
  virtual ~Controller() = default;

  bool isInitialized() const { return initialized_; }
  bool isClosed() const { return closed_; }

 protected:
  virtual void onInit() {}
  virtual void onReady() {}
  virtual void onClose() {}

 private:
  friend class Locator;
  bool initialized_ = false;
  bool closed_ = false;
};

}  // namespace kit
