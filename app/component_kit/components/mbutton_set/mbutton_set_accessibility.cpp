/*
 * Presents each set button to assistive technology as a single button without children. The
 * factory wraps the item, and the interface asks isInert() on every query, so the reported state
 * and the offered actions follow the item's current status. Press and focus requests are passed on
 * to the item itself.
 */
#include "app/component_kit/components/mbutton_set/mbutton_set_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "app/component_kit/components/mbutton_set/mbutton_set_item.h"

namespace tolm {
namespace {

class ButtonAccessible : public QAccessibleWidget {
 public:
  explicit ButtonAccessible(MButtonSetItem* item) : QAccessibleWidget(item, QAccessible::Button), item_(item) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.disabled = item_->isInert();
    state.focusable = !item_->isInert();
    return state;
  }

  // The label and icon are painted, so there are no inner nodes.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

  QStringList actionNames() const override {
    return item_->isInert() ? QStringList() : QStringList{pressAction(), setFocusAction()};
  }

  void doAction(const QString& name) override {
    // The button may have turned inert since the action names were read, so this is checked again.
    if (item_->isInert()) {
      return;
    }
    if (name == pressAction()) {
      item_->activate();
    } else if (name == setFocusAction()) {
      item_->setFocus(Qt::OtherFocusReason);
    }
  }

 private:
  MButtonSetItem* item_;
};

QAccessibleInterface* buttonFactory(const QString&, QObject* object) {
  if (auto* item = dynamic_cast<MButtonSetItem*>(object)) {
    return new ButtonAccessible(item);
  }
  // Null lets QAccessible go on to the other factories for this object.
  return nullptr;
}

}  // namespace

void installButtonSetAccessibility() {
  // The static's initialiser runs once, so repeated calls do not register the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(buttonFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace tolm
