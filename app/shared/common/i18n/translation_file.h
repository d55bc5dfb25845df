// The text form of one translation table: groups in order, each a run of
// `key "text"` lines. A key may appear again in a later group; the later text wins
// when the table is assembled.
//
//   # comment
//   [group 2]
//   checkNetwork "Please check whether the network is working."
//
// Inside the quotes \" is a quote, \n a line break and \\ a backslash; every
// other character, blanks included, belongs to the text.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <vector>

namespace i18n {

struct TranslationEntry {
  int group = 0;
  QString key;
  QString text;
};

struct ParsedTranslationFile {
  std::vector<TranslationEntry> entries;  // in file order, repeats kept
  QString error;                          // empty when the whole file parsed
  int errorLine = 0;
};

ParsedTranslationFile parseTranslationFile(QByteArrayView utf8);

// Key to text, a later entry replacing an earlier one.
QHash<QString, QString> assembleTable(const std::vector<TranslationEntry>& entries);

}  // namespace i18n
