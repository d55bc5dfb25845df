#include "app/shared/common/ui/context/text_lookup.h"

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
  return current ? current(key) : key;
}

}  // namespace appui
