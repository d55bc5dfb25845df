/*
 * Builds sort keys that put Chinese and Latin names into one alphabetical order. A name is trimmed
 * and lower-cased, converted to simplified characters, and then walked by code point, with each
 * table hit replaced by its syllable. The converter is shared by all calls, and a failed
 * conversion falls back to the unconverted text, so a key still results.
 */
#include "app/shared/modules/connection/display/pinyin_key.h"

#include <QList>
#include <opencc/opencc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace connection {
namespace {

// The table must stay sorted by codePoint, because pinyinOf searches it by halves. The syllable
// field is an index into kPinyinSyllables.
struct PinyinEntry {
  char32_t codePoint;
  uint16_t syllable;
};

#include "app/shared/modules/connection/display/pinyin_table.inc"

// Built once per process; null when the conversion data cannot be loaded.
opencc::SimpleConverter* traditionalToSimplified() {
  // A failed load is remembered too: the static then holds null for the rest of the process and
  // the load is not tried again.
  static const std::unique_ptr<opencc::SimpleConverter> converter = []() -> std::unique_ptr<opencc::SimpleConverter> {
    try {
      return std::make_unique<opencc::SimpleConverter>("t2s.json");
    } catch (...) {
      return nullptr;
    }
  }();
  return converter.get();
}

bool hasHanCharacter(const QString& text) {
  for (QChar c : text) {
    const ushort u = c.unicode();
    // Characters beyond the 16-bit range arrive as surrogate pairs. Any surrogate counts as a
    // possible Han character, so an emoji merely costs a conversion.
    if ((u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || c.isSurrogate()) return true;
  }
  return false;
}

}  // namespace

const char* pinyinOf(char32_t codePoint) {
  const auto* end = std::end(kPinyinEntries);
  const auto* it = std::lower_bound(std::begin(kPinyinEntries), end, codePoint,
                                    [](const PinyinEntry& e, char32_t cp) { return e.codePoint < cp; });
  // lower_bound gives the first entry not below the code point, which may be a different
  // character, hence the equality test.
  if (it == end || it->codePoint != codePoint) return "";
  return kPinyinSyllables[it->syllable];
}

QString toSimplifiedChinese(const QString& text) {
  if (!hasHanCharacter(text)) return text;
  auto* converter = traditionalToSimplified();
  if (converter == nullptr) return text;
  try {
    const std::string utf8 = text.toStdString();
    return QString::fromStdString(converter->Convert(utf8));
  } catch (...) {
    return text;
  }
}

QString pinyinSortKey(const QString& text) {
  const QString folded = text.trimmed().toLower();
  if (folded.isEmpty()) return {};
  const QString simplified = toSimplifiedChinese(folded);
  QString key;
  key.reserve(simplified.size() * 3);
  for (char32_t cp : simplified.toUcs4()) {
    // Code points below 0x2E80, Latin letters and digits among them, skip the table search and go
    // into the key as they are.
    const char* syllable = cp >= 0x2E80 ? pinyinOf(cp) : "";
    if (*syllable != '\0') {
      key += QLatin1String(syllable);
    } else {
      key += QString::fromUcs4(&cp, 1);
    }
  }
  return key;
}

}  // namespace connection
