// The destructive-action dialog: a warning or error card whose confirm button, for
// a warning, unlocks only after a 10-second countdown on the kit's clock.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/kit/clock.h"
#include "app/kit/future.h"

class QLabel;

namespace appui {

class PartSlot;

enum class DeleteAccountType { error, warning };

struct DeleteAccountDialogProps {
  QString title;
  std::optional<QString> info;
  std::optional<QString> warningInfo;
  DeleteAccountType type = DeleteAccountType::warning;
  std::function<void()> onConfirm;
  std::optional<QString> cancelSemanticIdentifier;
  std::optional<QString> confirmSemanticIdentifier;
};

struct DeleteAccountShowOptions {
  DeleteAccountType type = DeleteAccountType::warning;
  std::optional<QString> warningInfo;
  std::function<void()> onConfirm;
  bool barrierDismissible = false;
  std::optional<QString> semanticIdentifier;
  std::optional<QString> cancelSemanticIdentifier;
  std::optional<QString> confirmSemanticIdentifier;
};

// The whole seconds left `elapsed` into the 10-second countdown: the nearest whole
// number to 10 - elapsed in seconds, halves away from zero (10 for the first half
// second, 0 once 9.5 s have passed).
int deleteCountdownRemaining(kit::Duration elapsed);

class DeleteAccountDialog final : public QWidget {
 public:
  static constexpr kit::Duration kCountdown{10000};

  explicit DeleteAccountDialog(DeleteAccountDialogProps props, QWidget* parent = nullptr);

  static kit::Task<std::optional<bool>> show(QWidget* context, const QString& info, const QString& title,
                                             DeleteAccountShowOptions options = {});

  int remaining() const { return remaining_; }
  QString confirmLabel() const;
  bool confirmEnabled() const;
  QWidget* card() const { return card_; }
  // The warning text (its part up to the first colon in weight 500), null when none.
  QLabel* warningLabel() const { return warning_; }

  // The warning text as rich text: the part up to the first colon in `leadWeight`.
  static QString warningHtml(const QString& text, int leadWeight = leadInWeight());
  // The weight the lead-in is set in: 500, or where the body font has no face of
  // that weight, the next heavier weight it has, so that the lead-in still shows
  // heavier than the text after it.
  static int leadInWeight();

 private:
  void scheduleNextTick();
  void rebuildFooter();

  DeleteAccountDialogProps props_;
  QWidget* card_ = nullptr;
  QLabel* warning_ = nullptr;
  PartSlot* footer_ = nullptr;
  int remaining_ = 10;
  kit::MonoTime start_;
  kit::Timer tick_;
};

}  // namespace appui
