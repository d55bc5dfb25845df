/*
 * Holds the pointer to the installed language host and hands out a lazily created in-memory one
 * while that pointer is null.
 */
#include "app/shared/common/i18n/language_host.h"

namespace i18n {
namespace {

LanguageHost* installed = nullptr;

}  // namespace

LanguageHost& languageHost() {
  static MemoryLanguageHost fallback;
  return installed ? *installed : fallback;
}

void setLanguageHost(LanguageHost* host) { installed = host; }

}  // namespace i18n
