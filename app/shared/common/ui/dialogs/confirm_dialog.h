// A confirm dialog whose body is a message (with or without buttons), a short text
// input, or six code cells. It borrows the caller's text controller, rebuilds its
// buttons on every change and clears the controller when it closes.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "app/kit/future.h"

class QLineEdit;

namespace tolm {
class TextController;
}

namespace appui {

class PartSlot;

enum class DialogType { msgOnly, message, input, pinput };
enum class DismissType { confirm, cancel, backgroundTap };

struct ConfirmDialogProps {
  DialogType type = DialogType::message;
  QString message;  // text key, msgOnly and message
  QString hint;     // input
  tolm::TextController* controller = nullptr;  // input and pinput; the caller's
  QString tip;      // pinput, above the cells
  std::function<void()> onConfirm;
  std::function<void(const QString& code)> onComplete;  // pinput
};

class ConfirmDialog final : public QWidget {
 public:
  static constexpr int kInputMaxLength = 16;
  static constexpr int kCodeLength = 6;

  explicit ConfirmDialog(ConfirmDialogProps props, QWidget* parent = nullptr);
  ~ConfirmDialog() override;

  // Opens the dialog on the navigator of `context`; answers none when it closes.
  static kit::Task<QVariant> show(QWidget* context, ConfirmDialogProps props, bool barrierDismissible = false);

  void dismiss(DismissType how);
  bool confirmEnabled() const;
  QWidget* card() const { return card_; }
  QLineEdit* inputField() const { return input_; }
  QWidget* codeInput() const { return code_; }
  // The button row, null for msgOnly.
  QWidget* buttons() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Escape is the cancel button: the same close, the controller cleared the same way.
  void keyPressEvent(QKeyEvent* event) override;
  // Closed by the host (a barrier tap, the route removed): cleared like a cancel.
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildFooter();
  QString currentText() const;
  // Stops following the caller's controller and clears it; once.
  void releaseController();

  ConfirmDialogProps props_;
  QString cancelLabel_;
  QString confirmLabel_;
  QWidget* card_ = nullptr;
  QLineEdit* input_ = nullptr;
  QWidget* code_ = nullptr;
  PartSlot* footer_ = nullptr;
  int listener_ = 0;
  QString completed_;
  bool closing_ = false;
};

}  // namespace appui
