// The two-button question of the feedback screens: the submitted confirmation, the
// question before leaving a filled-in form and the one before deleting a thread.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/kit/future.h"

namespace app {

enum class FeedbackDialogIcon { none, success, warning };

struct FeedbackConfirmDialogProps {
  QString title;  // texts arrive translated
  QString message;
  QString cancelText;
  QString confirmText;
  FeedbackDialogIcon icon = FeedbackDialogIcon::none;
  bool pageTitleLayout = false;
  QString semanticsPrefix;
};

class FeedbackConfirmDialog final : public QWidget {
 public:
  explicit FeedbackConfirmDialog(FeedbackConfirmDialogProps props, QWidget* parent = nullptr);

  // true (confirm), false (cancel) or none (closed with Escape or the back action).
  static kit::Task<std::optional<bool>> show(QWidget* context, const QString& title, const QString& message,
                                             const QString& cancelText, const QString& confirmText,
                                             const QString& semanticsPrefix,
                                             FeedbackDialogIcon icon = FeedbackDialogIcon::none,
                                             bool pageTitleLayout = false);

  const FeedbackConfirmDialogProps& props() const { return props_; }
  QWidget* card() const { return card_; }

 private:
  FeedbackConfirmDialogProps props_;
  QWidget* card_ = nullptr;
};

}  // namespace app
