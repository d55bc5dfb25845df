// Keeps only the characters a new password may be typed with (letters, digits and
// ! @ # $ & * . - _ [ ]); others typed or pasted are dropped, the caret kept in place.
#pragma once

#include "app/component_kit/components/minput/input_filter.h"

namespace app {

class PasswordInputFilter final : public tolm::InputFilter {
 public:
  tolm::TextEditingValue apply(const tolm::TextEditingValue& before,
                               const tolm::TextEditingValue& edited) const override;
};

}  // namespace app
