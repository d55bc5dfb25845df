// The dialog that tells a macOS user where to switch the network extension on:
// a large modal card with the guide for the system version and one button.
#pragma once

#include <QString>
#include <QVariant>

#include <string>

#include "app/kit/future.h"

class QWidget;

namespace yarv {

struct MacOSExtensionGuideDialog {
  static constexpr int kWidth = 320;
  // The card for the guide text of `guideKey`.
  static QWidget* build(const std::string& guideKey);
  // Closed by its button; none at once without a navigator.
  static kit::Task<QVariant> show(const std::string& guideKey, QWidget* context = nullptr);
};

}  // namespace yarv
