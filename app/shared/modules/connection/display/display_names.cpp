/*
 * Picks the text for the user's language out of maps or lists keyed by language code. Manager maps
 * are first turned into lists sorted by key, and the list versions then search for the matching
 * entry. The language is not cached here, so a language switch shows at the next lookup. Two
 * further checks filter out names that are not fit to show.
 */
#include "app/shared/modules/connection/display/display_names.h"

#include <QLocale>

#include <algorithm>

#include "app/shared/common/i18n/language_host.h"

namespace connection {
namespace {

// The order matters when keys differ only in case: "EN" sorts before "en", both match the language
// en, and the earlier one is tried first.
NameEntries entriesInKeyOrder(const NameMap& names) {
  NameEntries entries;
  entries.reserve(names.size());
  for (const auto& [key, value] : names) entries.emplace_back(QString::fromStdString(key), QString::fromStdString(value));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

}  // namespace

QString currentLanguageCode() {
  auto& host = i18n::languageHost();
  std::optional<QLocale> locale = host.currentLocale();
  if (!locale) locale = host.deviceLocale();
  // AnyLanguage has no code to match keys against, so it counts as unknown and the lookups give
  // their fallback.
  if (!locale || locale->language() == QLocale::AnyLanguage) return {};
  return QLocale::languageToCode(locale->language()).toLower();
}

QString resolveNetworkDisplayName(const NameEntries& names, const QString& fallback) {
  const QString language = currentLanguageCode();
  if (language.isEmpty()) return fallback;
  for (const auto& [key, value] : names) {
    // A blank value does not end the search, so a later key that matches in another case can still
    // supply the name.
    if (key.toLower() == language && !value.trimmed().isEmpty()) return value;
  }
  return fallback;
}

QString resolveNetworkDisplayName(const NameMap& names, const QString& fallback) {
  if (names.empty()) return fallback;
  return resolveNetworkDisplayName(entriesInKeyOrder(names), fallback);
}

QString resolveNetworkDescription(const NameEntries& descriptions) {
  const QString language = currentLanguageCode();
  if (language.isEmpty()) return {};
  for (const auto& [key, value] : descriptions) {
    // Unlike the name lookup, the first matching key decides even when its text is blank.
    if (key.toLower() == language) return value.trimmed();
  }
  return {};
}

QString resolveNetworkDescription(const NameMap& descriptions) {
  return resolveNetworkDescription(entriesInKeyOrder(descriptions));
}

QString localizedName(const NetworkInfo& network) {
  return resolveNetworkDisplayName(network.displaynames(), QString::fromStdString(network.name()));
}

QString localizedName(const ServiceNodeInfo& node) {
  return resolveNetworkDisplayName(node.displaynames(), QString::fromStdString(node.name()));
}

bool isUsableDisplayName(const QString& name) {
  const QString trimmed = name.trimmed();
  return !trimmed.isEmpty() && trimmed.toLower() != QLatin1String("null");
}

std::optional<QString> firstUsableDisplayName(const QString& id, std::initializer_list<std::optional<QString>> candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const QString trimmed = candidate->trimmed();
    if (!isUsableDisplayName(trimmed) || trimmed == QLatin1String("--") || trimmed == id) continue;
    return trimmed;
  }
  return std::nullopt;
}

}  // namespace connection
