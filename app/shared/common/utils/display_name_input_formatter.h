// The input filter of display names (account and device rename): drops every
// character that is not a letter, mark, number, punctuation, space separator or a
// math, currency or modifier symbol, and variation selectors and the keycap mark,
// so emoji and control characters never get in. Composition passes untouched.
#pragma once

#include <QString>

#include "app/component_kit/components/minput/text_controller.h"

namespace apputil {

struct DisplayNameInputFormatter {
  static QString filter(const QString& text);
  static tolm::TextEditingValue formatEditUpdate(const tolm::TextEditingValue& oldValue,
                                                 const tolm::TextEditingValue& newValue);
};

}  // namespace apputil
