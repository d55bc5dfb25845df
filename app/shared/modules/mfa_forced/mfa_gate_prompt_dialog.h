// The prompt of the MFA gate: the account must now verify or enrol a second factor.
// Neither a barrier tap nor Escape closes it; the user continues or logs out.
#pragma once

#include <QWidget>

#include <functional>

#include "app/kit/future.h"
#include "app/shared/net/mfa_gate/forced_mfa_mode.h"

namespace app {

class MfaGatePromptDialog final : public QWidget {
 public:
  MfaGatePromptDialog(ForcedMfaMode mode, std::function<void()> onContinue, QWidget* parent = nullptr);

  // Opens the prompt on the root navigator; completes when it closes.
  static kit::Task<void> show(ForcedMfaMode mode, std::function<void()> onContinue, QWidget* context = nullptr);
  // Closes the prompt that holds `inside` (the presenter's continue does this).
  static bool close(QWidget* inside);

  ForcedMfaMode mode() const { return mode_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ForcedMfaMode mode_;
  std::function<void()> onContinue_;
};

}  // namespace app
