/*
 * Carries a controller value's selection over to a line edit, with both ends clamped to the
 * value's text.
 */
#include "app/component_kit/components/minput/field_selection.h"

#include <algorithm>

namespace tolm {

void showSelection(QLineEdit& field, const TextEditingValue& value) {
  if (!value.hasSelection()) return;
  int size = int(value.text.size());
  int base = std::clamp(value.selectionBase, 0, size);
  int extent = std::clamp(value.selectionExtent, 0, size);
  if (base == extent) {
    field.setCursorPosition(extent);
  } else {
    // Backwards selections give a negative length: base 5 and extent 2 select three characters
    // leftwards.
    field.setSelection(base, extent - base);
  }
}

}  // namespace tolm
