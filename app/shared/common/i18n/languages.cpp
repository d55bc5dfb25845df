/*
 * Reads the two bundled translation files, parses them and assembles each into a key-to-text hash.
 * The tables are loaded together on the first use of keys or bilingual and then shared by later
 * calls.
 */
#include "app/shared/common/i18n/languages.h"

#include <QFile>

#include "app/shared/common/i18n/translation_file.h"

namespace i18n {
namespace {

const TranslationTables& loadedTables() {
  // A function-local static runs the loader once, even with several threads; a table that failed
  // to load stays empty until the process ends.
  static const TranslationTables tables = [] {
    TranslationTables all;
    for (const char* tag : {"zh_CN", "en_US"}) {
      all.insert(QString::fromLatin1(tag), Languages::loadTable(Languages::resourcePath(QString::fromLatin1(tag))));
    }
    return all;
  }();
  return tables;
}

}  // namespace

QString Languages::resourcePath(const QString& tag) {
  return QStringLiteral(":/i18n/%1.lang").arg(tag);
}

TranslationTable Languages::loadTable(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("translation table %s cannot be read", qPrintable(path));
    return {};
  }
  const QByteArray bytes = file.readAll();
  const ParsedTranslationFile parsed = parseTranslationFile(bytes);
  if (!parsed.error.isEmpty()) {
    // A broken table shows keys rather than half a table.
    qWarning("translation table %s line %d: %s", qPrintable(path), parsed.errorLine,
             qPrintable(parsed.error));
    return {};
  }
  return assembleTable(parsed.entries);
}

TranslationTables Languages::keys() { return loadedTables(); }

QHash<QString, QString> Languages::bilingual(const QString& key) {
  const TranslationTables& tables = loadedTables();
  // Indexing a const hash returns a value, which the reference keeps alive; an absent tag would
  // give an empty table.
  const TranslationTable& zh = tables[QStringLiteral("zh_CN")];
  const TranslationTable& en = tables[QStringLiteral("en_US")];
  return {{QStringLiteral("zh"), zh.value(key, key)}, {QStringLiteral("en"), en.value(key, key)}};
}

}  // namespace i18n
