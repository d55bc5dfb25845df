/*
 * Keeps one process-wide provider pointer with a static Qt provider behind it; an installed
 * provider must outlive its use here.
 */
#include "platform/system_locale/system_locale.h"

namespace platform {

namespace {
const SystemLocaleProvider* installed = nullptr;
}

const SystemLocaleProvider& systemLocaleProvider() {
  static const QtSystemLocaleProvider qtProvider;
  return installed ? *installed : qtProvider;
}

void setSystemLocaleProvider(const SystemLocaleProvider* provider) { installed = provider; }

}  // namespace platform
