// The error-code table, the verb fallback, the default text and "{key}" parameters.
#include <gtest/gtest.h>

#include <QSet>

#include "app/shared/common/errors/error_code_messages.h"

namespace errors {
namespace {

// Guards the table against slips when rows are added. Codes are unique and have at least three
// dotted parts; English texts start with a capital and end with a full stop, Chinese ones have no
// closing mark. Braces are ruled out, so no listed text depends on parameters.
TEST(ErrorCodeTable, HasEveryCodeOnceInTheHouseStyle) {
  QSet<QString> seen;
  for (const auto& row : kErrorCodeTable) {
    const QString code = QString::fromLatin1(row.code);
    const QString en = QString::fromUtf8(row.en);
    const QString zh = QString::fromUtf8(row.zh);
    EXPECT_FALSE(seen.contains(code)) << row.code;
    seen.insert(code);
    EXPECT_GE(code.count(QLatin1Char('.')), 2) << row.code;
    EXPECT_TRUE(en.front().isUpper()) << row.code;
    EXPECT_TRUE(en.endsWith(QLatin1Char('.'))) << row.code;
    EXPECT_FALSE(zh.isEmpty()) << row.code;
    EXPECT_FALSE(zh.endsWith(QStringLiteral("。"))) << row.code;
    EXPECT_FALSE(en.contains(QLatin1Char('{')) || zh.contains(QLatin1Char('{'))) << row.code;
  }
  // Duplicates are reported above, so the set size equals the number of rows. Adding or removing a
  // row means changing this number.
  EXPECT_EQ(seen.size(), 153);
  EXPECT_TRUE(ErrorCodeMessages::hasCode("yarv.log_audit.template.read_only"));
  // The start of a listed code is not itself a code, as the lookup wants the whole string.
  EXPECT_FALSE(ErrorCodeMessages::hasCode("yarv.log_audit.template"));
}

// A listed code gives its own text. Otherwise the ending of the code is looked up as a verb, and
// if that is unknown too, the default text is used. English variants such as "en_GB" count as
// English, while any other language tried here, such as "fr", gets the Chinese text.
TEST(ErrorCodeMessages, TextOfCodeVerbOrDefault) {
  struct Case {
    const char* code;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"shared.account.disabled", "en", "Account disabled."},
      {"shared.account.disabled", "zh", "账号已被禁用"},
      {"shared.account.disabled", "en_GB", "Account disabled."},
      {"shared.account.disabled", "fr", "账号已被禁用"},
      {"yarv.service_node.is_online", "en", "Operation requires the Access Center to be offline."},
      {"shared.invitation.revoked", "en", "Invitation revoked."},
      {"shared.invitation.already_used", "en", "Invitation already used."},
      {"shared.widget.not_found", "en", "Resource not found."},               // last part is a verb
      {"shared.widget.name_already_exists", "zh", "名称已存在"},              // last two parts are a verb
      {"shared.widget.already_exists", "en", "Resource already exists."},    // "widget_already_exists" is not
      {"area.thing.read_only", "en", "This item is read-only."},
      {"rate_limited", "en", "Too many attempts, please try again later."},  // no dot: the code is the verb
      {"shared.widget.exploded", "en", "Operation failed, please try again"},
      {"shared.widget.exploded", "zh", "操作失败，请稍后重试"},
      {"", "en", "Operation failed, please try again"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorCodeMessages::localize(QString::fromLatin1(c.code), QString::fromLatin1(c.language)),
              QString::fromUtf8(c.expected))
        << c.code << " " << c.language;
  }
  // The more specific verb has to be returned, not the shorter "already_exists" or "not_found"
  // that it ends with.
  EXPECT_EQ(ErrorCodeMessages::verbForCode("shared.group.name_already_exists"), QStringLiteral("name_already_exists"));
  EXPECT_EQ(ErrorCodeMessages::verbForCode("shared.group.role_not_found"), QStringLiteral("role_not_found"));
}

// Known placeholders are filled, unused parameters are ignored and named placeholders without a
// value vanish, as {missing} does. That removal also catches inserted text: {a} becomes {b}, which
// has no value, so "x " is left.
TEST(ErrorCodeMessages, MetaFillsPlaceholdersAndLeftoversGo) {
  EXPECT_EQ(ErrorCodeMessages::fillMeta(QStringLiteral("Limit {max} for {name}{missing}."),
                                        {{"max", "5"}, {"name", "devices"}, {"unused", "x"}}),
            QStringLiteral("Limit 5 for devices."));
  // Each occurrence of {a} is filled, giving "11". Empty braces and an unclosed brace are not
  // placeholders and stay as they are.
  EXPECT_EQ(ErrorCodeMessages::fillMeta(QStringLiteral("{a}{a} {} {b"), {{"a", "1"}}), QStringLiteral("11 {} {b"));
  // Values are inserted as they are, even when they look like placeholders.
  EXPECT_EQ(ErrorCodeMessages::fillMeta(QStringLiteral("x {a}"), {{"a", "{b}"}}), QStringLiteral("x "));
  EXPECT_EQ(ErrorCodeMessages::localize("shared.account.disabled", u"en", {{"x", "y"}}), QStringLiteral("Account disabled."));
}

// The expired codes are a narrower group within the fatal ones: an expired flow token is both, but
// exhausted attempts are only fatal. An expired session belongs to neither the flow token nor the
// attempt codes and must not count as fatal for the flow.
TEST(ErrorCodes, FlowFatalAndGateCodes) {
  EXPECT_TRUE(ErrorCodes::isFlowExpired("shared.auth.flow_token_invalid"));
  EXPECT_TRUE(ErrorCodes::isFlowExpired("shared.auth.flow_token_expired"));
  EXPECT_FALSE(ErrorCodes::isFlowExpired("shared.auth.mfa.attempts_exhausted"));
  EXPECT_TRUE(ErrorCodes::isFlowFatal("shared.auth.mfa.attempts_exhausted"));
  EXPECT_TRUE(ErrorCodes::isFlowFatal("shared.auth.verification.attempts_exhausted"));
  EXPECT_TRUE(ErrorCodes::isFlowFatal("shared.auth.flow_token_expired"));
  EXPECT_FALSE(ErrorCodes::isFlowFatal("shared.auth.session_expired"));
  EXPECT_TRUE(ErrorCodes::isMfaGateCode("shared.auth.mfa.needed"));
}

}  // namespace
}  // namespace errors
