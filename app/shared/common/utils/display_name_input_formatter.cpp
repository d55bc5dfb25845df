/*
 * Removes refused characters from an edited name and puts the caret back where it belongs.
 * formatEditUpdate returns the new value unchanged when nothing was removed, which keeps its
 * selection; otherwise it builds a value with a plain caret.
 */
#include "app/shared/common/utils/display_name_input_formatter.h"

#include <QRegularExpression>

#include <algorithm>

namespace apputil {

QString DisplayNameInputFormatter::filter(const QString& text) {
  static const QRegularExpression refused(
      QStringLiteral(R"([^\p{L}\p{M}\p{N}\p{P}\p{Zs}\p{Sm}\p{Sc}\p{Sk}]|[\x{FE00}-\x{FE0F}\x{20E3}])"),
      QRegularExpression::UseUnicodePropertiesOption);
  QString filtered = text;
  filtered.remove(refused);
  return filtered;
}

tolm::TextEditingValue DisplayNameInputFormatter::formatEditUpdate(const tolm::TextEditingValue&,
                                                                   const tolm::TextEditingValue& newValue) {
  // Changing text under an input method would disturb its composition; an empty composing range
  // counts as none.
  if (newValue.composingStart >= 0 && newValue.composingEnd > newValue.composingStart) {
    return newValue;
  }
  const QString filtered = filter(newValue.text);
  if (filtered == newValue.text) {
    return newValue;
  }
  int caret = static_cast<int>(filtered.size());
  if (newValue.selectionExtent >= 0) {
    // The caret moves back by what was removed before it. With "a", a two-unit emoji and "b",
    // caret 3 becomes 1, because the first three units filter to "a". A negative extent leaves the
    // caret at the end.
    const int end = std::clamp(newValue.selectionExtent, 0, static_cast<int>(newValue.text.size()));
    caret = static_cast<int>(filter(newValue.text.left(end)).size());
  }
  caret = std::clamp(caret, 0, static_cast<int>(filtered.size()));
  return tolm::TextEditingValue::withCaret(filtered, caret);
}

}  // namespace apputil
