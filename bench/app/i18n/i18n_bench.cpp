// Start-up cost of the translation tables and the cost of one lookup on a screen.
#include <benchmark/benchmark.h>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/common/i18n/languages.h"
#include "app/shared/common/i18n/translator.h"

namespace {

// Reads, parses and assembles both tables from the resource bundle, as at start.
void BM_LoadBothTables(benchmark::State& state) {
  for (auto _ : state) {
    i18n::TranslationTables tables;
    for (const char* tag : {"zh_CN", "en_US"}) {
      const QString name = QString::fromLatin1(tag);
      tables.insert(name, i18n::Languages::loadTable(i18n::Languages::resourcePath(name)));
    }
    benchmark::DoNotOptimize(tables);
  }
}
BENCHMARK(BM_LoadBothTables)->Unit(benchmark::kMillisecond);

i18n::Translator& englishTranslator() {
  static i18n::Translator t = [] {
    i18n::Translator made;
    made.registerTables(i18n::Languages::keys());
    made.setFallbackLocale(i18n::chineseLocale());
    made.setLocale(i18n::englishLocale());
    return made;
  }();
  return t;
}

// One lookup with one "@name" placeholder, parameters built by the caller each time.
void BM_LookupWithPlaceholder(benchmark::State& state) {
  const i18n::Translator& t = englishTranslator();
  const QString key = QStringLiteral("autoBackToLoginSeconds");
  int seconds = 0;
  for (auto _ : state) {
    QString text = t.text(key, {{QStringLiteral("seconds"), QString::number(seconds++ % 60)}});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LookupWithPlaceholder)->Repetitions(10)->ReportAggregatesOnly(true);

// The same key through the same-language and fallback steps (an en_GB locale).
void BM_LookupThroughFallback(benchmark::State& state) {
  i18n::Translator t;
  t.registerTables(i18n::Languages::keys());
  t.setFallbackLocale(i18n::chineseLocale());
  t.setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
  const QString key = QStringLiteral("checkNetwork");
  for (auto _ : state) {
    QString text = t.text(key);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LookupThroughFallback);

void BM_ErrorCodeText(benchmark::State& state) {
  const QString code = QStringLiteral("shared.auth.verification.rate_limited");
  for (auto _ : state) {
    QString text = errors::ErrorCodeMessages::localize(code, u"en");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ErrorCodeText);

}  // namespace

BENCHMARK_MAIN();
