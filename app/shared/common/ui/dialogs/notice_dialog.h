// The notice dialog of confirmations and warnings: an icon card with a title, a
// message and one (confirm) or two (cancel, confirm) buttons.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/kit/future.h"

namespace appui {

enum class NoticeType { success, warning, error };

struct NoticeDialogProps {
  QString title;    // text key
  QString message;  // text key
  NoticeType type = NoticeType::warning;
  bool showIcon = true;
  std::optional<QString> confirmText;
  std::optional<bool> showCancel;
  bool loading = false;
  std::function<void()> onConfirm;
  // Base from which missing message, cancel and confirm identifiers are derived.
  std::optional<QString> semanticIdentifier;
  std::optional<QString> messageSemanticIdentifier;
  std::optional<QString> cancelSemanticIdentifier;
  std::optional<QString> confirmSemanticIdentifier;
};

struct NoticeShowOptions {
  NoticeType type = NoticeType::warning;
  bool showIcon = true;
  std::optional<bool> showCancel;
  std::optional<QString> confirmText;
  std::function<void()> onConfirm;
  std::function<void()> onCancel;
  bool loading = false;
  bool barrierDismissible = false;
  std::optional<QString> semanticIdentifier;  // of the dialog host
  std::optional<QString> messageSemanticIdentifier;
  std::optional<QString> cancelSemanticIdentifier;
  std::optional<QString> confirmSemanticIdentifier;
};

class NoticeDialog final : public QWidget {
 public:
  explicit NoticeDialog(NoticeDialogProps props, QWidget* parent = nullptr);

  // true (confirm), false (cancel button) or none (closed otherwise).
  static kit::Task<std::optional<bool>> show(QWidget* context, const QString& message, const QString& title,
                                             NoticeShowOptions options = {});

  const NoticeDialogProps& props() const { return props_; }
  QWidget* card() const { return card_; }
  bool showsCancel() const;
  QString confirmLabel() const;
  // The identifier for `suffix` ("message", "cancel", "confirm").
  std::optional<QString> derivedIdentifier(const QString& suffix) const;

 private:
  NoticeDialogProps props_;
  QWidget* card_ = nullptr;
};

// The kit icon and colour token of each type (the error icon keeps the modal's colours).
struct NoticeIcon {
  const char* icon;
  std::optional<const char*> colorToken;
};
NoticeIcon noticeIcon(NoticeType type);

}  // namespace appui
