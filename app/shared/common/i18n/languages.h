// The application's two translation tables, "zh_CN" and "en_US", read once from the
// resource bundle and kept for the life of the process.
#pragma once

#include <QHash>
#include <QString>

namespace i18n {

using TranslationTable = QHash<QString, QString>;
using TranslationTables = QHash<QString, TranslationTable>;

inline constexpr char kChineseTag[] = "zh_CN";
inline constexpr char kEnglishTag[] = "en_US";

class Languages {
 public:
  // {"zh_CN": table, "en_US": table}; a fresh map for each call (the tables
  // themselves are shared).
  static TranslationTables keys();
  // {"zh": text, "en": text} straight from the two tables; a table without the key
  // gives the key itself.
  static QHash<QString, QString> bilingual(const QString& key);

  // Where a table comes from, for tests and tools: ":/i18n/<tag>.lang".
  static QString resourcePath(const QString& tag);
  // Reads and assembles one table file; an empty table when it cannot be read.
  static TranslationTable loadTable(const QString& path);
};

}  // namespace i18n
