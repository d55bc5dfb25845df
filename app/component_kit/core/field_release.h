#pragma once

#include <QObject>
#include <QWidget>

namespace tolm {

// Counts how deep a widget is inside its own event handler. A component whose
// callbacks may delete it (the caller swaps the field on onChanged) asks this of its
// inner line edit: while the edit's key handler is still running, the edit is only
// detached and deleted later, so the handler returns into a live object. The field
// must not count QEvent::DeferredDelete, which ends it inside the call.
class EventDepth {
 public:
  class Scope {
   public:
    explicit Scope(EventDepth& depth) : depth_(depth) { ++depth_.depth_; }
    ~Scope() { --depth_.depth_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    EventDepth& depth_;
  };
  bool inside() const { return depth_ > 0; }

 private:
  int depth_ = 0;
};

// Takes `field` out of its owner's tree at once and deletes it once its running
// handler has returned; its signals no longer reach `owner`.
inline void releaseAfterItsEvent(QWidget* field, QObject* owner) {
  QObject::disconnect(field, nullptr, owner, nullptr);
  field->hide();
  field->setParent(nullptr);
  field->deleteLater();
}

}  // namespace tolm
