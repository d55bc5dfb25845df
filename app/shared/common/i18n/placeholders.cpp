/*
 * Fills values into translated texts, by name or by position, and lists the names a text expects.
 */
#include "app/shared/common/i18n/placeholders.h"

namespace i18n {

QString fillPlaceholders(QString text, const Params& params) {
  for (const auto& [name, value] : params) {
    if (name.isEmpty()) continue;
    // Matches inside longer names too and sees the output of earlier pairs, so pass "codeLength"
    // before "code".
    const QString token = QLatin1Char('@') + name;
    if (text.contains(token)) text.replace(token, value);
  }
  return text;
}

QString fillPositional(const QString& text, const QStringList& values) {
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  qsizetype next = 0;
  for (qsizetype at = text.indexOf(QLatin1String("%s")); at >= 0 && next < values.size();
       at = text.indexOf(QLatin1String("%s"), from)) {
    out += QStringView(text).mid(from, at - from);
    out += values[next++];
    from = at + 2;
  }
  out += QStringView(text).mid(from);
  return out;
}

QStringList placeholderNames(const QString& text) {
  QStringList names;
  for (qsizetype i = text.indexOf(QLatin1Char('@')); i >= 0; i = text.indexOf(QLatin1Char('@'), i + 1)) {
    qsizetype end = i + 1;
    while (end < text.size() && text[end].unicode() < 128 && text[end].isLetterOrNumber()) ++end;
    // A name must begin with a letter: "@1a" is skipped, "@b1" gives "b1".
    if (end > i + 1 && text[i + 1].isLetter()) names.append(text.mid(i + 1, end - i - 1));
  }
  return names;
}

}  // namespace i18n
