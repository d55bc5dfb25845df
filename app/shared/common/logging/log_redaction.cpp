#include "app/shared/common/logging/log_redaction.h"

#include <QRegularExpression>
#include <array>
#include <initializer_list>
#include <string_view>

namespace app {

namespace {

// Whitespace as the patterns' "\s" means it: the ECMAScript set, not ASCII only.
bool isPatternSpace(char16_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// What trimming removes: the pattern set plus NEL.
bool isTrimSpace(char16_t c) { return c == 0x85 || isPatternSpace(c); }

QStringView trimView(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimSpace(text[begin].unicode())) {
    ++begin;
  }
  while (end > begin && isTrimSpace(text[end - 1].unicode())) {
    --end;
  }
  return text.sliced(begin, end - begin);
}

// Fills a text of known maximum length without QString's per-append checks.
class UnitWriter {
 public:
  explicit UnitWriter(qsizetype capacity) : out_(capacity, Qt::Uninitialized), next_(out_.data()) {}
  void put(QChar c) { *next_++ = c; }
  QString take() {
    out_.truncate(next_ - out_.constData());
    return std::move(out_);
  }

 private:
  QString out_;
  QChar* next_;
};

// Every run of two or more whitespace characters becomes one blank; then trimmed.
QString foldSpacesAndTrim(QStringView text) {
  text = trimView(text);
  UnitWriter out(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = text[i];
    if (isPatternSpace(c.unicode())) {
      qsizetype j = i + 1;
      while (j < n && isPatternSpace(text[j].unicode())) {
        ++j;
      }
      out.put(j - i >= 2 ? QChar(u' ') : c);
      i = j;
    } else {
      out.put(c);
      ++i;
    }
  }
  return out.take();
}

// The status emoji a message may start with, as UTF-16 code units: a character
// outside the BMP counts as its two surrogate halves, each on its own.
bool isLeadingDecorationUnit(char16_t c) {
  static constexpr char32_t kChars[] = {0xFE0F,  0x200D,  0x1F4CB, 0x1F41B, 0x2139,  0x2705,  0x26A0, 0x274C,
                                        0x1F310, 0x1F4E1, 0x1F4BE, 0x1F3A8, 0x1F4BC, 0x25B6,  0x23F9, 0x23F3,
                                        0x1F504, 0x1F6D1, 0x23F1,  0x1F4CA, 0x1F680, 0x1F4CC, 0x1F514};
  for (char32_t ch : kChars) {
    if (ch < 0x10000) {
      if (c == ch) {
        return true;
      }
    } else if (c == QChar::highSurrogate(ch) || c == QChar::lowSurrogate(ch)) {
      return true;
    }
  }
  return false;
}

// Box drawing, arrow, check, cross, warning sign and the emoji selector (the link
// and timer emoji outside the BMP are gone by the time this runs).
bool isFileDecoration(char16_t c) {
  switch (c) {
    case 0x2554:
    case 0x2560:
    case 0x255A:
    case 0x2550:
    case 0x2551:
    case 0x27A1:
    case 0xFE0F:
    case 0x23F1:
    case 0x2705:
    case 0x274C:
    case 0x26A0:
      return true;
    default:
      return QChar::isSurrogate(c) && (c == QChar::highSurrogate(0x1F517) || c == QChar::lowSurrogate(0x1F517));
  }
}

bool isLineBreakOrTab(char16_t c) { return c == u'\r' || c == u'\n' || c == u'\t'; }

// Replaces every run of characters that `inRun` accepts by one blank.
template <typename Pred>
QString replaceRunsWithBlank(QStringView text, Pred inRun) {
  UnitWriter out(text.size());
  bool inside = false;
  for (QChar ch : text) {
    if (inRun(ch.unicode())) {
      if (!inside) {
        out.put(u' ');
        inside = true;
      }
    } else {
      out.put(ch);
      inside = false;
    }
  }
  return out.take();
}

bool hasCjk(QStringView text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) {
      return true;
    }
  }
  return false;
}

// Pattern pieces for "\s" and for a value: the longest run of characters other
// than whitespace, commas, vertical bars and semicolons.
#define ORB_WS \
  "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define ORB_S "[" ORB_WS "]"
#define ORB_VALUE "[^" ORB_WS ",|;]+"

// A rule's pattern with a cheap test that the text can match at all (a literal
// every match contains), so a line without, say, "eyJ" skips the JWT pass.
struct Rule {
  QRegularExpression pattern;
  QString replacement;
  bool (*mayMatch)(QStringView text);
};

bool hasAssignment(QStringView text) { return text.contains(u'=') || text.contains(u':'); }

// Whether `text` contains the lower-case ASCII `word` in any letter case. No other
// character folds to the letters these words are made of, so the test never
// misses a text the case-insensitive pattern would match.
bool containsAsciiNoCase(QStringView text, std::u16string_view word) {
  const qsizetype n = text.size();
  const auto size = static_cast<qsizetype>(word.size());
  for (qsizetype i = 0; i + size <= n; ++i) {
    qsizetype k = 0;
    while (k < size && (text[i + k].unicode() | 0x20) == word[static_cast<std::size_t>(k)]) {
      ++k;
    }
    if (k == size) {
      return true;
    }
  }
  return false;
}

QRegularExpression compile(const char* pattern, bool ignoreCase) {
  QRegularExpression re(QString::fromUtf8(pattern),
                        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
  re.optimize();
  return re;
}

// Compiled once per thread: QRegularExpression is reentrant, not thread-safe.
const std::array<Rule, 10>& redactionRules() {
  thread_local const std::array<Rule, 10> rules{{
      // PEM private key through its own end marker, or to the end of the text.
      {compile("-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----[\\s\\S]*?(?:-----END \\1PRIVATE KEY-----|\\z)", false),
       QStringLiteral("<private-key>"), [](QStringView t) { return t.contains(u"-----BEGIN "); }},
      {compile("\\b(\\w*(?:privatekey|private_key))[\"']?" ORB_S "*[=:]" ORB_S "*[\"']?[^" ORB_WS ",|;\"']+", true),
       QStringLiteral("\\1=<hidden>"),
       [](QStringView t) { return hasAssignment(t) && containsAsciiNoCase(t, u"private"); }},
      // Base64 of the Ed25519 PKCS#8 header 302E020100300506032B657004220420.
      {compile("MC4CAQAwBQYDK2VwBCIEI[A-Za-z0-9+/=]*", false), QStringLiteral("<key>"),
       [](QStringView t) { return t.contains(u"MC4CAQAwBQYDK2VwBCIEI"); }},
      {compile("\\b(host|endpoint|url|link|path|token|accessToken|refreshToken|password|credential|credentials|"
               "deviceId|networkId|ids|id|loginId|pid|secret|code|email|phone|serial|serialNumber|deviceName|"
               "fingerprint|address|ip|ipAddress|authUri|ssid|bssid|mac|imei|imsi|privateKey|private_key|"
               "publicKey|public_key|presharedKey|preshared_key|access_token|refresh_token|serviceEndpoint|"
               "service_endpoint|network_id|service_virtual_ip|client_virtual_ip|allowedIPs|allowed_ip|dns|"
               "serverIp|managerIp|rawServer|rawManager|resolvedServer|resolvedManager|serviceVirtualIP|"
               "clientVirtualIP|serviceIp|clientIp|probeHost)" ORB_S "*[=:]" ORB_S "*" ORB_VALUE,
               true),
       QStringLiteral("\\1=<hidden>"), hasAssignment},
      {compile("\\b(port|rawPort|grpcPort|udpProbePort|reportedPort|probePort)" ORB_S "*[=:]" ORB_S "*" ORB_VALUE,
               true),
       QStringLiteral("\\1=<value>"),
       [](QStringView t) { return hasAssignment(t) && containsAsciiNoCase(t, u"port"); }},
      {compile("peer\\([^)]*\\)", false), QStringLiteral("peer(<hidden>)"),
       [](QStringView t) { return t.contains(u"peer("); }},
      {compile("\\b[A-Za-z0-9+/]{43}=", false), QStringLiteral("<key>"),
       [](QStringView t) { return t.contains(u'='); }},
      {compile("\\beyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+", false), QStringLiteral("<jwt>"),
       [](QStringView t) { return t.contains(u"eyJ"); }},
      {compile("\\b(?:\\d{1,3}\\.){3}\\d{1,3}(?:/\\d{1,2})?\\b", false), QStringLiteral("<ip>"),
       [](QStringView t) { return t.contains(u'.'); }},
      {compile("\\[[0-9A-Fa-f:]*:[0-9A-Fa-f:]+\\]", false), QStringLiteral("[<ip>]"),
       [](QStringView t) { return t.contains(u'['); }},
  }};
  return rules;
}

#undef ORB_VALUE
#undef ORB_S
#undef ORB_WS

struct SummaryRow {
  std::initializer_list<const char16_t*> words;
  const char16_t* name;
};

bool containsAny(QStringView text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) {
      return true;
    }
  }
  return false;
}

const char16_t* firstRow(QStringView lower, const std::initializer_list<SummaryRow>& rows, const char16_t* none) {
  for (const auto& row : rows) {
    if (containsAny(lower, row.words)) {
      return row.name;
    }
  }
  return none;
}

}  // namespace

QString sanitizeMessage(QStringView text) {
  QStringView rest = trimView(text);
  qsizetype start = 0;
  while (start < rest.size() && isLeadingDecorationUnit(rest[start].unicode())) {
    ++start;
  }
  if (start > 0) {
    while (start < rest.size() && isPatternSpace(rest[start].unicode())) {
      ++start;
    }
  }
  UnitWriter withoutSurrogates(rest.size() - start);
  for (QChar ch : rest.sliced(start)) {
    if (!ch.isSurrogate()) {
      withoutSurrogates.put(ch);
    }
  }
  return foldSpacesAndTrim(withoutSurrogates.take());
}

QString sanitizeFileMessage(QStringView text) {
  QString line = sanitizeMessage(text);
  line = replaceRunsWithBlank(line, isLineBreakOrTab);
  line = replaceRunsWithBlank(line, isFileDecoration);
  if (hasCjk(line)) {
    line = englishFileSummary(line);
  }
  line = foldSpacesAndTrim(redactFileFields(line));
  if (line.isEmpty()) {
    return QStringLiteral("Log event");
  }
  return line;
}

QString redactFileFields(QStringView text) {
  QString out = text.toString();
  for (const Rule& rule : redactionRules()) {
    if (rule.mayMatch(out)) {
      out.replace(rule.pattern, rule.replacement);
    }
  }
  return out;
}

QString englishFileSummary(QStringView text) {
  const QString lower = text.toString().toLower();
  const char16_t* category = firstRow(lower,
                                      {
                                          {{u"vpn", u"wireguard", u"隧道", u"连接", u"断开", u"重连"}, u"VPN"},
                                          {{u"grpc", u"api", u"指令", u"配置", u"主应用", u"updateconfig"}, u"API"},
                                          {{u"流量", u"traffic"}, u"Traffic"},
                                          {{u"tls"}, u"TLS"},
                                          {{u"登录", u"登出", u"token", u"auth"}, u"Auth"},
                                          {{u"网络", u"节点"}, u"Network"},
                                          {{u"设备", u"device"}, u"Device"},
                                          {{u"弹框", u"弹窗", u"对话框", u"dialog"}, u"Dialog"},
                                          {{u"版本", u"version"}, u"Version"},
                                          {{u"权限", u"permission"}, u"Permission"},
                                          {{u"缓存", u"存储", u"storage", u"cache"}, u"Storage"},
                                      },
                                      u"App");
  const char16_t* outcome = firstRow(lower,
                                     {
                                         {{u"异常", u"失败", u"错误", u"failed", u"error"}, u"failed"},
                                         {{u"超时", u"timeout"}, u"timeout"},
                                         {{u"取消", u"cancel"}, u"cancelled"},
                                         {{u"跳过", u"忽略", u"skip"}, u"skipped"},
                                         {{u"开始", u"启动", u"start"}, u"started"},
                                         {{u"结束", u"完成", u"成功", u"done", u"success"}, u"finished"},
                                         {{u"刷新", u"refresh"}, u"refreshed"},
                                         {{u"清理", u"clear"}, u"cleaned"},
                                         {{u"状态", u"state", u"status"}, u"updated"},
                                         {{u"收到", u"接收", u"received"}, u"received"},
                                         {{u"发送", u"通知", u"send"}, u"sent"},
                                         {{u"配置", u"config", u"tls"}, u"updated"},
                                     },
                                     nullptr);
  const QString categoryText = QString::fromUtf16(category);
  if (outcome != nullptr) {
    return categoryText + u' ' + QString::fromUtf16(outcome);
  }
  if (categoryText == u"VPN") {
    return QStringLiteral("VPN status updated");
  }
  if (categoryText == u"API") {
    return QStringLiteral("API message handled");
  }
  if (categoryText == u"Traffic") {
    return QStringLiteral("Traffic stats updated");
  }
  if (categoryText == u"TLS") {
    return QStringLiteral("TLS setting checked");
  }
  return QStringLiteral("Unmapped non-English log");
}

}  // namespace app
