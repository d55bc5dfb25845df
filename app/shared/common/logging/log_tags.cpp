/*
 * Sorts log lines into flows and levels by searching their text for known words. The tag functions
 * lower-case their input and pass it to one shared scan, which returns the fixed tag of the lowest
 * row found; a tag without a flow word is upper-cased or becomes "APP". Levels come from a
 * separate substring search. Words also match inside longer ones: "build" contains "ui" and yields
 * "UI".
 */
#include "app/shared/common/logging/log_tags.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace app {

namespace {

// The flow rows in order: the first row with a word the text contains names the flow.
struct FlowWord {
  std::u16string_view word;
  int row;
};
// The position is both the row number used in kFlowWords and the priority, so reordering changes
// which flow wins.
constexpr std::array<const char16_t*, 10> kFlowTags{u"UDP",  u"TRAFFIC", u"GRPC", u"VPN", u"AUTH",
                                                    u"USER", u"DEVICE",  u"API",  u"LOG", u"UI"};
// Words must be lower case and start with a to z: the scan sees lower-cased text, and the first
// letter becomes an index into 26 buckets. Each row must be a valid index of kFlowTags.
constexpr std::array<FlowWord, 22> kFlowWords{{
    {u"udp", 0},      {u"probe", 0},   {u"traffic", 1}, {u"grpc", 2},   {u"vpn", 3},    {u"wireguard", 3},
    {u"tunnel", 3},   {u"wg", 3},      {u"login", 4},   {u"logout", 4}, {u"auth", 4},   {u"token", 4},
    {u"password", 4}, {u"passkey", 4}, {u"account", 5}, {u"user", 5},   {u"device", 6}, {u"network", 7},
    {u"api", 7},      {u"log", 8},     {u"ui", 9},      {u"dialog", 9},
}};

bool containsAny(QStringView text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) {
      return true;
    }
  }
  return false;
}

// Kana and Hangul lie outside this range and do not count.
bool hasCjk(QStringView text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) {
      return true;
    }
  }
  return false;
}

const QString kApp = QStringLiteral("APP");

// The flow words grouped by their first letter.
const std::array<std::vector<FlowWord>, 26>& flowWordsByLetter() {
  static const auto table = [] {
    std::array<std::vector<FlowWord>, 26> byLetter;
    for (const FlowWord& entry : kFlowWords) {
      byLetter[static_cast<std::size_t>(entry.word[0] - u'a')].push_back(entry);
    }
    return byLetter;
  }();
  return table;
}

}  // namespace

std::optional<QString> matchFlowTag(QStringView lowerText) {
  // One pass over the text, trying at each position the words that start with its
  // character; a row can only win over the best found so far.
  int best = static_cast<int>(kFlowTags.size());
  const auto* text = reinterpret_cast<const char16_t*>(lowerText.utf16());
  const qsizetype n = lowerText.size();
  // Row 0 cannot be beaten, so finding it ends the scan. In "login via udp", "login" sets row 4,
  // "log" (8) is passed over, and "udp" lowers the result to 0.
  for (qsizetype i = 0; i < n && best > 0; ++i) {
    const char16_t c = text[i];
    if (c < u'a' || c > u'z') {
      continue;
    }
    for (const FlowWord& entry : flowWordsByLetter()[static_cast<std::size_t>(c - u'a')]) {
      if (entry.row >= best) {
        continue;
      }
      const auto size = static_cast<qsizetype>(entry.word.size());
      // The length check comes first because the view need not be null-terminated.
      if (i + size <= n && std::u16string_view(text + i, static_cast<std::size_t>(size)) == entry.word) {
        best = entry.row;
      }
    }
  }
  if (best == static_cast<int>(kFlowTags.size())) {
    return std::nullopt;
  }
  return QString::fromUtf16(kFlowTags[static_cast<std::size_t>(best)]);
}

QString normalizeTag(QStringView tag) {
  const QStringView trimmed = tag.trimmed();
  if (trimmed.isEmpty() || hasCjk(trimmed)) {
    return kApp;
  }
  const QString lower = trimmed.toString().toLower();
  if (auto flow = matchFlowTag(lower)) {
    return *flow;
  }
  // A tag such as "dns" holds no flow word and comes out as "DNS".
  if (trimmed.size() <= 24) {
    return trimmed.toString().toUpper();
  }
  return kApp;
}

QString normalizeFileTag(QStringView tag, QStringView message) {
  QString combined;
  combined.reserve(tag.size() + 1 + message.size());
  combined.append(tag);
  // The blank stops a word from forming across the join: "MENU" and "idle" would otherwise contain
  // "ui".
  combined.append(u' ');
  combined.append(message);
  if (auto flow = matchFlowTag(combined.toLower())) {
    return *flow;
  }
  return normalizeTag(tag);
}

LogLevel inferLevelFromMessage(QStringView message) {
  const QString lower = message.toString().toLower();
  // Errors are tested first, so "connect failed: timeout" is an error, not a warning.
  if (containsAny(lower, {u"error", u"failed", u"failure", u"exception", u"异常", u"失败", u"错误"})) {
    return LogLevel::error;
  }
  if (containsAny(lower, {u"warn", u"timeout", u"unavailable", u"blocked", u"missing", u"empty", u"skip", u"ignored",
                          u"取消", u"超时", u"不可用", u"缺失", u"为空", u"跳过", u"忽略", u"不通过"})) {
    return LogLevel::warning;
  }
  return LogLevel::info;
}

}  // namespace app
