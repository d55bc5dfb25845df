#include "app/shared/common/logging/log_tags.h"

#include <array>
#include <initializer_list>

namespace app {

namespace {

struct FlowRow {
  std::initializer_list<const char16_t*> words;
  const char16_t* tag;
};

const std::array<FlowRow, 10>& flowRows() {
  static const std::array<FlowRow, 10> rows{{
      {{u"udp", u"probe"}, u"UDP"},
      {{u"traffic"}, u"TRAFFIC"},
      {{u"grpc"}, u"GRPC"},
      {{u"vpn", u"wireguard", u"tunnel", u"wg"}, u"VPN"},
      {{u"login", u"logout", u"auth", u"token", u"password", u"passkey"}, u"AUTH"},
      {{u"account", u"user"}, u"USER"},
      {{u"device"}, u"DEVICE"},
      {{u"network", u"api"}, u"API"},
      {{u"log"}, u"LOG"},
      {{u"ui", u"dialog"}, u"UI"},
  }};
  return rows;
}

bool containsAny(QStringView text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) {
      return true;
    }
  }
  return false;
}

bool hasCjk(QStringView text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) {
      return true;
    }
  }
  return false;
}

const QString kApp = QStringLiteral("APP");

}  // namespace

std::optional<QString> matchFlowTag(QStringView lowerText) {
  for (const auto& row : flowRows()) {
    if (containsAny(lowerText, row.words)) {
      return QString::fromUtf16(row.tag);
    }
  }
  return std::nullopt;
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
  if (trimmed.size() <= 24) {
    return trimmed.toString().toUpper();
  }
  return kApp;
}

QString normalizeFileTag(QStringView tag, QStringView message) {
  QString combined;
  combined.reserve(tag.size() + 1 + message.size());
  combined.append(tag);
  combined.append(u' ');
  combined.append(message);
  if (auto flow = matchFlowTag(combined.toLower())) {
    return *flow;
  }
  return normalizeTag(tag);
}

LogLevel inferLevelFromMessage(QStringView message) {
  const QString lower = message.toString().toLower();
  if (containsAny(lower, {u"error", u"failed", u"failure", u"exception", u"异常", u"失败", u"错误"})) {
    return LogLevel::error;
  }
  if (containsAny(lower, {u"warn", u"timeout", u"unavailable", u"blocked", u"missing", u"empty", u"skip",
                          u"ignored", u"取消", u"超时", u"不可用", u"缺失", u"为空", u"跳过", u"忽略",
                          u"不通过"})) {
    return LogLevel::warning;
  }
  return LogLevel::info;
}

}  // namespace app
