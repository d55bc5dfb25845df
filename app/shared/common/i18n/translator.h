// Looks keys up in the registered tables for the current locale: the locale's own
// table, then a table of the same language ("en_GB" reads "en_US"), then the
// fallback locale's table, then the key itself.
#pragma once

#include <QLocale>
#include <QString>

#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/placeholders.h"

namespace i18n {

class Translator {
 public:
  // Tables by tag ("zh_CN"); earlier tags win step 2 when two share a language.
  void registerTables(TranslationTables tables);
  void setLocale(const QLocale& locale);
  void setFallbackLocale(const QLocale& locale);

  QLocale locale() const { return locale_; }
  QLocale fallbackLocale() const { return fallback_; }
  bool hasTables() const { return !tables_.isEmpty(); }

  QString text(const QString& key) const;
  QString text(const QString& key, const Params& params) const;

  // "zh_CN" for a Chinese locale of China; legacy language codes come out in their
  // current form ("iw" is read as "he").
  static QString tagOf(const QLocale& locale);
  static QString languageOf(const QLocale& locale);

 private:
  void resolve();

  TranslationTables tables_;
  std::vector<QString> order_;  // registration order of the tags
  QLocale locale_{QLocale::Chinese, QLocale::China};
  QLocale fallback_{QLocale::Chinese, QLocale::China};
  const TranslationTable* exact_ = nullptr;
  const TranslationTable* sameLanguage_ = nullptr;
  const TranslationTable* fallbackTable_ = nullptr;
};

// The application's one lookup; the shell registers the tables at start.
Translator& translator();

// Shorthands for views: the text of `key` in the current locale.
inline QString tr(const QString& key) { return translator().text(key); }
inline QString tr(const QString& key, const Params& params) { return translator().text(key, params); }

}  // namespace i18n
