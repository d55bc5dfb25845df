// Sort keys of display names: trimmed, lower-cased, traditional characters made
// simplified, Chinese characters replaced by their toneless pinyin, everything
// else kept. So "Beijing" and "北京" share the key "beijing".
#pragma once

#include <QString>

namespace connection {

QString pinyinSortKey(const QString& text);

// The toneless syllable of one character, or empty when the table has none.
const char* pinyinOf(char32_t codePoint);

// Traditional characters converted to simplified ones; the text itself when
// the conversion data is missing.
QString toSimplifiedChinese(const QString& text);

}  // namespace connection
