#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QValidator>

#include "app/component_kit/components/minput/text_controller.h"

namespace tolm {

// One step that shapes a user edit: given the text before the edit and the edited
// text with its caret, it returns the text to keep. Returning `before` refuses the edit.
class InputFilter {
 public:
  virtual ~InputFilter() = default;
  virtual TextEditingValue apply(const TextEditingValue& before, const TextEditingValue& edited) const = 0;
};

using InputFilterList = std::vector<std::shared_ptr<const InputFilter>>;

// Lets only the ASCII digits 0 to 9 through; other characters are removed, the caret
// keeps its place among the remaining characters.
class DigitsOnlyFilter final : public InputFilter {
 public:
  TextEditingValue apply(const TextEditingValue& before, const TextEditingValue& edited) const override;
};

// At most `maxLength` UTF-16 units. Typing into a full text is refused; a longer
// text arriving at once (a paste) is cut.
class LengthLimitFilter final : public InputFilter {
 public:
  explicit LengthLimitFilter(int maxLength) : maxLength_(maxLength) {}
  int maxLength() const { return maxLength_; }
  TextEditingValue apply(const TextEditingValue& before, const TextEditingValue& edited) const override;

 private:
  int maxLength_;
};

// Runs a filter list on every edit of a QLineEdit. Qt asks the validator after each
// change and takes over the text it hands back, so the filters see every user edit.
// `before` gives the text the field held before the edit (the field's controller).
// Programmatic text is let through unchanged while `setBypassed(true)`.
class FilterChainValidator final : public QValidator {
 public:
  FilterChainValidator(InputFilterList filters, std::function<TextEditingValue()> before,
                       QObject* parent = nullptr);

  State validate(QString& input, int& pos) const override;
  void setBypassed(bool bypassed) { bypassed_ = bypassed; }
  const InputFilterList& filters() const { return filters_; }

 private:
  InputFilterList filters_;
  std::function<TextEditingValue()> before_;
  bool bypassed_ = false;
};

}  // namespace tolm
