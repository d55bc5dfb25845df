/*
 * Parses the line-based table format into entries in file order, then folds them into a hash.
 * Parsing goes line by line and stops at the first error, which is returned with its line number;
 * entries read before it remain in the result, so callers must check the error text first.
 */
#include "app/shared/common/i18n/translation_file.h"

namespace i18n {
namespace {

// Counting the carriage return as blank lets files with Windows line ends parse.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

QByteArrayView trimmed(QByteArrayView line) {
  while (!line.isEmpty() && isBlank(line.front())) line = line.sliced(1);
  while (!line.isEmpty() && isBlank(line.back())) line.chop(1);
  return line;
}

// Parses `"..."` at the start of `rest`; returns false on a missing quote or a bad escape.
bool parseQuoted(QByteArrayView rest, QByteArray& out) {
  if (rest.isEmpty() || rest.front() != '"') return false;
  out.clear();
  qsizetype i = 1;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') break;
    if (c != '\\') {
      out.append(c);
      continue;
    }
    // Steps onto the escaped character; a backslash at the very end has none and fails.
    if (++i >= rest.size()) return false;
    switch (rest[i]) {
      case 'n': out.append('\n'); break;
      case '"': out.append('"'); break;
      case '\\': out.append('\\'); break;
      default: return false;
    }
  }
  // The loop also ends when no closing quote was found, and then i equals the size. After the
  // quote only blanks may follow.
  return i < rest.size() && trimmed(rest.sliced(i + 1)).isEmpty();
}

}  // namespace

ParsedTranslationFile parseTranslationFile(QByteArrayView utf8) {
  ParsedTranslationFile result;
  result.entries.reserve(1400);
  int group = 0;
  int lineNo = 0;
  QByteArray text;
  auto fail = [&](const char* why) {
    result.error = QString::fromLatin1(why);
    result.errorLine = lineNo;
    return result;
  };
  qsizetype pos = 0;
  while (pos < utf8.size()) {
    qsizetype end = utf8.indexOf('\n', pos);
    if (end < 0) end = utf8.size();
    const QByteArrayView line = trimmed(utf8.sliced(pos, end - pos));
    pos = end + 1;
    // Counted before blank lines and comments are skipped, so the number matches the one an editor
    // shows, starting at 1.
    ++lineNo;
    if (line.isEmpty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (!line.startsWith("[group ") || line.back() != ']') return fail("bad group header");
      bool ok = false;
      // Takes off the 7 characters of "[group " and the closing bracket: "[group 12]" has 10
      // characters, so 2 remain from position 7.
      const int next = line.sliced(7, line.size() - 8).toInt(&ok);
      // Groups may skip numbers but not repeat or fall; since group starts at 0, the first must be
      // at least 1.
      if (!ok || next <= group) return fail("group numbers must rise");
      group = next;
      continue;
    }
    if (group == 0) return fail("entry before the first group");
    const qsizetype space = line.indexOf(' ');
    if (space <= 0) return fail("entry without a text");
    if (!parseQuoted(trimmed(line.sliced(space)), text)) return fail("bad quoted text");
    result.entries.push_back(
        {group, QString::fromUtf8(line.first(space)), QString::fromUtf8(text)});
  }
  return result;
}

QHash<QString, QString> assembleTable(const std::vector<TranslationEntry>& entries) {
  QHash<QString, QString> table;
  table.reserve(static_cast<qsizetype>(entries.size()));
  // insert replaces an existing value, which is how the later group wins.
  for (const auto& entry : entries) table.insert(entry.key, entry.text);
  return table;
}

}  // namespace i18n
