/*
 * Joins two sources of field errors into one validator and picks the variant for the inputs.
 */
#include "app/shared/common/widgets/code_input/validator_wrapper.h"

#include "app/component_kit/components/minput/minput_variants.h"

namespace app {

FieldValidator wrapValidatorWithFieldError(const kit::Observable<QString>& fieldError, FieldValidator validator) {
  // The error is read on each call, so setting or clearing it counts from the next validation; the
  // local validator belongs to the closure.
  return [&fieldError, validator = std::move(validator)](const QString& text) -> std::optional<QString> {
    if (!fieldError.value().isEmpty()) {
      return fieldError.value();
    }
    // A field may have no local validator, and calling an empty std::function would throw.
    if (validator) {
      return validator(text);
    }
    return std::nullopt;
  };
}

tolm::VariantConfig resolveInputVariant() { return tolm::minput::getTolmVariant("default-input"); }

}  // namespace app
