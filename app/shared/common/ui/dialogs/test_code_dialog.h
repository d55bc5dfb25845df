// The dialog that shows a verification code a test manager returned in its answer.
#pragma once

#include <QString>
#include <QVariant>

#include "app/kit/future.h"

class QWidget;

namespace appui {

struct TestCodeDialog {
  static QWidget* build(const QString& code);
  // Closed by its button or a tap on the barrier.
  static kit::Task<QVariant> show(const QString& code, QWidget* context = nullptr);
};

}  // namespace appui
