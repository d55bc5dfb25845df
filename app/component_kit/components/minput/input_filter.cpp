/*
 * Shapes the text of a user's edit before the line edit keeps it. The validator fetches the text
 * from before the edit, then hands the edited text through the filters in list order, each one
 * receiving the result of the one before it. It reports Acceptable on every path: edits are
 * corrected or undone by rewriting the text and caret in place.
 */
#include "app/component_kit/components/minput/input_filter.h"

#include <algorithm>

namespace tolm {

TextEditingValue DigitsOnlyFilter::apply(const TextEditingValue&, const TextEditingValue& edited) const {
  TextEditingValue out = edited;
  out.text.clear();
  int caret = edited.selectionExtent;
  int newCaret = caret;
  for (int i = 0; i < edited.text.size(); ++i) {
    QChar c = edited.text.at(i);
    if (c >= u'0' && c <= u'9') {
      out.text.append(c);
    } else if (caret >= 0 && i < caret) {
      // Each character dropped left of the caret pulls it back one: "a1b2" with the caret at 3
      // becomes "12" with the caret at 1.
      --newCaret;
    }
  }
  if (caret >= 0) out.selectionBase = out.selectionExtent = std::clamp(newCaret, 0, int(out.text.size()));
  return out;
}

TextEditingValue LengthLimitFilter::apply(const TextEditingValue& before, const TextEditingValue& edited) const {
  if (maxLength_ <= 0 || edited.text.size() <= maxLength_) return edited;
  if (before.text.size() == maxLength_) return before;  // full already: refuse the edit
  TextEditingValue out = edited;
  out.text.truncate(maxLength_);
  if (out.selectionExtent > maxLength_) out.selectionBase = out.selectionExtent = maxLength_;
  return out;
}

FilterChainValidator::FilterChainValidator(InputFilterList filters, std::function<TextEditingValue()> before,
                                           QObject* parent)
    : QValidator(parent), filters_(std::move(filters)), before_(std::move(before)) {}

QValidator::State FilterChainValidator::validate(QString& input, int& pos) const {
  if (bypassed_ || filters_.empty()) return Acceptable;
  TextEditingValue before = before_ ? before_() : TextEditingValue{};
  // An unchanged text skips the filters and keeps its caret.
  if (input == before.text) return Acceptable;
  TextEditingValue value = TextEditingValue::withCaret(input, pos);
  for (const auto& filter : filters_) {
    if (filter) value = filter->apply(before, value);
  }
  input = value.text;
  pos = std::clamp(value.selectionExtent >= 0 ? value.selectionExtent : int(input.size()), 0, int(input.size()));
  return Acceptable;
}

}  // namespace tolm
