/*
 * Resolves the current and fallback locales to at most three table pointers, so that a lookup only
 * walks those pointers. Each change of tables or locale must end in resolve, because the pointers
 * lead into tables_ and depend on both locales.
 */
#include "app/shared/common/i18n/translator.h"

namespace i18n {

QString Translator::languageOf(const QLocale& locale) {
  // QLocale already maps deprecated codes ("iw", "in", "ji") to current ones.
  return QLocale::languageToCode(locale.language());
}

QString Translator::tagOf(const QLocale& locale) {
  return languageOf(locale) + QLatin1Char('_') + QLocale::territoryToCode(locale.territory());
}

void Translator::registerTables(TranslationTables tables) {
  order_.clear();
  // Chinese first, as the application registers its supported locales.
  for (const char* tag : {"zh_CN", "en_US"}) {
    if (tables.contains(QLatin1String(tag))) order_.push_back(QString::fromLatin1(tag));
  }
  // Tags beyond the two known ones follow in the hash's own order, which is not fixed.
  for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
    if (std::find(order_.begin(), order_.end(), it.key()) == order_.end()) order_.push_back(it.key());
  }
  // The old pointers are stale from here until resolve has run.
  tables_ = std::move(tables);
  resolve();
}

void Translator::setLocale(const QLocale& locale) {
  locale_ = locale;
  resolve();
}

void Translator::setFallbackLocale(const QLocale& locale) {
  fallback_ = locale;
  resolve();
}

void Translator::resolve() {
  auto find = [this](const QString& tag) -> const TranslationTable* {
    auto it = tables_.constFind(tag);
    return it == tables_.cend() ? nullptr : &it.value();
  };
  exact_ = find(tagOf(locale_));
  sameLanguage_ = nullptr;
  // The underscore ends the language code, so only whole codes match. For en_GB there is no exact
  // table among the two bundled ones, and "en_" finds en_US.
  const QString language = languageOf(locale_) + QLatin1Char('_');
  for (const QString& tag : order_) {
    if (tag.startsWith(language)) {
      sameLanguage_ = find(tag);
      break;
    }
  }
  // Saves searching the same table twice, as for zh_CN, which is both the exact and the first
  // Chinese tag.
  if (sameLanguage_ == exact_) sameLanguage_ = nullptr;
  fallbackTable_ = find(tagOf(fallback_));
}

QString Translator::text(const QString& key) const {
  for (const TranslationTable* table : {exact_, sameLanguage_, fallbackTable_}) {
    if (!table) continue;
    auto it = table->constFind(key);
    // A key present with an empty text counts as found and ends the search.
    if (it != table->cend()) return it.value();
  }
  return key;
}

QString Translator::text(const QString& key, const Params& params) const {
  return fillPlaceholders(text(key), params);
}

Translator& translator() {
  static Translator instance;
  return instance;
}

}  // namespace i18n
