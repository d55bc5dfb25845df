#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "app/component_kit/variants/variant_config.h"
#include "app/kit/observable.h"

namespace app {

using FieldValidator = std::function<std::optional<QString>(const QString&)>;

// A server's field error wins over the local checks until the screen clears it.
// `fieldError` must outlive the returned validator.
FieldValidator wrapValidatorWithFieldError(const kit::Observable<QString>& fieldError, FieldValidator validator);

// The input look shared by the sign-in fields: the kit's "default-input" variant.
tolm::VariantConfig resolveInputVariant();

}  // namespace app
