// What a message becomes in the memory log and the file: the redaction rules in
// their order, the Chinese summary, emoji and control characters.
#include "app/shared/common/logging/log_redaction.h"

#include <gtest/gtest.h>

#include <QString>

#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

struct Case {
  const char* name;
  QString input;
  QString stored;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StoredLine : public ::testing::TestWithParam<Case> {};

TEST_P(StoredLine, IsRedactedAsExpected) {
  EXPECT_EQ(sanitizeFileMessage(GetParam().input), GetParam().stored) << GetParam().input.toStdString();
}

// A 32-byte value in Base64 (a WireGuard key).
const QString kKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");

INSTANTIATE_TEST_SUITE_P(
    Rules, StoredLine,
    ::testing::Values(
        // Emoji, decoration and control characters.
        Case{"empty", QString(), "Log event"},
        Case{"only emoji", QString::fromUtf8("\U0001F680\U0001F389 "), "Log event"},
        Case{"leading check mark", QString::fromUtf8("\u2705 Connected"), "Connected"},
        Case{"leading run with blanks", QString::fromUtf8("\U0001F4E1\uFE0F  \t probe sent"), "probe sent"},
        // U+1F710 is not in the set, but both its UTF-16 halves are halves of listed emoji.
        Case{"leading run by code units", QString::fromUtf8("\U0001F710\u2705 x"), "x"},
        Case{"emoji inside", QString::fromUtf8("up \U0001F680 now"), "up now"},
        Case{"two lines", "line one\nline two", "line one line two"}, Case{"tabs and CRLF", "a\tb\r\n\r\nc", "a b c"},
        Case{"box drawing", QString::fromUtf8("\u2554\u2550\u2550 box \u2550\u2550\u2557"),
             QString::fromUtf8("box \u2557")},
        Case{"blank runs", "a    b   c", "a b c"},
        // Chinese wording becomes a summary as a whole.
        Case{"connect failed", QString::fromUtf8("连接失败"), "VPN failed"},
        Case{"config updated", QString::fromUtf8("配置已更新"), "API updated"},
        Case{"no listed word", QString::fromUtf8("你好世界"), "Unmapped non-English log"},
        Case{"mixed with a secret", QString::fromUtf8("登录失败 token=abc"), "Auth failed"},
        Case{"vpn without outcome", QString::fromUtf8("隧道 ok"), "VPN status updated"},
        Case{"traffic without outcome", QString::fromUtf8("流量"), "Traffic stats updated"},
        // Named values, only after "=" or ":".
        Case{"token", "token=abc.def-123", "token=<hidden>"},
        Case{"token in running text", "the token is fresh", "the token is fresh"},
        Case{"key keeps its case", "Host: vpn.example.com, ok", "Host=<hidden>, ok"},
        Case{"value ends at a bar", "email = a@b.c|phone:+8613800000000;x", "email=<hidden>|phone=<hidden>;x"},
        Case{"accessToken is its own key", "accessToken: eyJa.eyJb.c", "accessToken=<hidden>"},
        Case{"ids before id", "ids=1,2 id=7", "ids=<hidden>,2 id=<hidden>"},
        Case{"manager host and port survive",
             "connection.init.succeeded managerSource=official "
             "managerHost=manager.orbelan.com managerPort=443",
             "connection.init.succeeded managerSource=official managerHost=manager.orbelan.com managerPort=443"},
        // Ports.
        Case{"port", "Port: 7926", "Port=<value>"},
        Case{"udp probe port", "udpProbePort=51820 up", "udpProbePort=<value> up"},
        // Peers, keys, tokens, addresses.
        Case{"peer name", "peer(AbC+/=) - Starting", "peer(<hidden>) - Starting"},
        Case{"base64 key", "pub " + kKey + " ok", "pub <key> ok"},
        Case{"jwt", "bearer eyJhbGciOi.eyJzdWIi.sig_-x", "bearer <jwt>"},
        Case{"ipv4 with port", "dial 10.0.0.1:7926", "dial <ip>:7926"},
        Case{"ipv4 network", "route 10.8.0.0/16 added", "route <ip> added"},
        Case{"bracketed ipv6", "dial [fe80::1]:51820", "dial [<ip>]:51820"},
        Case{"host masks before the address rule", "host=10.0.0.1", "host=<hidden>"},
        Case{"probe host", "latency probeHost: node-7.example.net done", "latency probeHost=<hidden> done"},
        // Private keys.
        Case{"pem block", "a -----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY----- b",
             "a <private-key> b"},
        Case{"pem without end", "key -----BEGIN PRIVATE KEY----- MIIEvQ tail", "key <private-key>"},
        Case{"pem end of another kind", "-----BEGIN EC PRIVATE KEY----- x -----END RSA PRIVATE KEY----- y",
             "<private-key>"},
        // Rule 2 leaves privateKey=<hidden>"}, whose rest the named-value rule then takes.
        Case{"quoted private key field", "{\"privateKey\": \"abc=\"}", "{\"privateKey=<hidden>"},
        Case{"prefixed private key field", "wg_private_key='abc' next", "wg_private_key=<hidden>' next"},
        Case{"ed25519 pkcs8", "k MC4CAQAwBQYDK2VwBCIEIGx5abc+/= end", "k <key> end"}));

TEST(LogRedaction, SanitizeMessageKeepsChineseAndLineBreaks) {
  EXPECT_EQ(sanitizeMessage(QString::fromUtf8("  \u2705 连接  成功\n下一行 ")), QString::fromUtf8("连接 成功\n下一行"));
  EXPECT_EQ(sanitizeMessage(QString::fromUtf8("a\tb")), "a\tb");
}

// Each status emoji is dropped where a line starts with it, also when another
// follows without a space ("\u2705" after it would stay if it were not one).
TEST(LogRedaction, SanitizeMessageDropsEveryLeadingStatusEmoji) {
  for (char32_t emoji : {0x1F4CB, 0x1F41B, 0x2139, 0x2705, 0x26A0, 0x274C, 0x1F310, 0x1F4E1, 0x1F4BE, 0x1F3A8,
                         0x1F4BC, 0x25B6, 0x23F9, 0x23F3, 0x1F504, 0x1F6D1, 0x23F1, 0x1F4CA, 0x1F680, 0x1F4CC,
                         0x1F514}) {
    const QString lead = QString::fromUcs4(&emoji, 1);
    EXPECT_EQ(sanitizeMessage(lead + QString::fromUtf8("\u2705 ready")), "ready") << std::hex << static_cast<std::uint32_t>(emoji);
    EXPECT_EQ(sanitizeMessage(lead + QString::fromUtf8("\uFE0F  ready")), "ready") << std::hex << static_cast<std::uint32_t>(emoji);
  }
}

// The rules mask the listed key names only. These compound names are not masked,
// so code must never put such values into log text.
TEST(LogRedaction, CompoundSecretNamesAreNotMasked) {
  for (const char* line : {"flowToken=f1", "idToken=i1", "newPassword=p1", "totpSecret=s1", "ticket=t1"}) {
    EXPECT_EQ(sanitizeFileMessage(QString::fromLatin1(line)), QString::fromLatin1(line));
  }
}

TEST(LogRedaction, SummaryOutcomeAndCategoryOrder) {
  EXPECT_EQ(englishFileSummary(QString::fromUtf8("设备缓存清理")), "Device cleaned");
  EXPECT_EQ(englishFileSummary(QString::fromUtf8("登录超时")), "Auth timeout");
  EXPECT_EQ(englishFileSummary(QString::fromUtf8("grpc 连接 失败")), "VPN failed");
  EXPECT_EQ(englishFileSummary(QString::fromUtf8("TLS 检查")), "TLS updated");
  EXPECT_EQ(englishFileSummary(QString::fromUtf8("权限")), "Unmapped non-English log");
}

TEST(LogRedaction, LoneSurrogatesAreDropped) {
  QString text = QStringLiteral("a");
  text.append(QChar(0xD83D));
  text.append(QStringLiteral(" token=x"));
  EXPECT_EQ(sanitizeFileMessage(text), "a token=<hidden>");
}

}  // namespace
}  // namespace app
