#pragma once

#include <QWidget>
#include <functional>

namespace app {

// Re-reads which keys the system holds down. Desktop Linux has no stale key state
// to fix, so the default does nothing; tests install a recorder.
using KeyboardStateSync = std::function<void()>;
void setKeyboardStateSync(KeyboardStateSync sync);
void syncKeyboardState();

// Wraps one input: every time focus enters it (or a child), the keyboard state is
// re-read. Losing focus does nothing.
class LoginKeyboardStateGuard : public QWidget {
 public:
  explicit LoginKeyboardStateGuard(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch(QObject* object);

  QWidget* child_;
};

}  // namespace app
