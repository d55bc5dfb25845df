/*
 * Routes every translate() call through one replaceable function; while it is empty, i18n::tr
 * answers, so a change takes effect on the next call.
 */
#include "app/shared/common/ui/context/text_lookup.h"

#include "app/shared/common/i18n/translator.h"

namespace appui {
namespace {
TextLookup& lookup() {
  static TextLookup* current = new TextLookup;
  return *current;
}
}  // namespace

void setTextLookup(TextLookup next) { lookup() = std::move(next); }

QString translate(const QString& key) {
  const TextLookup& current = lookup();
  return current ? current(key) : i18n::tr(key);
}

}  // namespace appui
