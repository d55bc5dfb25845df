#pragma once

#include <QLineEdit>

#include "app/component_kit/components/minput/text_controller.h"

namespace tolm {

// Puts the selection of `value` (clamped to its text) on `field`: a caret or a
// selected range. A value without a selection leaves the field's as it is.
void showSelection(QLineEdit& field, const TextEditingValue& value);

}  // namespace tolm
