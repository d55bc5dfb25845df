#pragma once

#include <QString>

#include "app/component_kit/core/listenable.h"

namespace tolm {

// The text of an editable field with its selection and composing range. Offsets are
// in UTF-16 code units; -1 means none (no selection, no composing range).
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;

  static TextEditingValue withCaret(QString text, int caret) {
    return {std::move(text), caret, caret, -1, -1};
  }
  bool hasSelection() const { return selectionBase >= 0 && selectionExtent >= 0; }
  bool isCaretAt(int offset) const { return selectionBase == offset && selectionExtent == offset; }
  friend bool operator==(const TextEditingValue&, const TextEditingValue&) = default;
};

// The observable text of an input. The field that shows it and code outside both
// write it; every real change notifies the listeners. Whoever creates one disposes it.
class TextController : public ValueNotifier<TextEditingValue> {
 public:
  explicit TextController(QString text = {}) : ValueNotifier(TextEditingValue{std::move(text)}) {}

  const QString& text() const { return value().text; }
  // New text with no selection and no composing range.
  void setText(QString text) { setValue(TextEditingValue{std::move(text)}); }
  void setSelection(int base, int extent) {
    TextEditingValue next = value();
    next.selectionBase = base;
    next.selectionExtent = extent;
    setValue(std::move(next));
  }
};

}  // namespace tolm
