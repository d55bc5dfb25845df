/*
 * Checks how the server's reply to a request for a verification code becomes an outcome, a text
 * for the user and a waiting time. Replies of three message types go through codeSendReplyOf()
 * into one common form, which judgeCodeSend() then judges together with the channel, email or
 * phone. The waiting times are also tested on their own, as are the notice for long waits and the
 * choice between Chinese and English. Texts depend on global language state, so a LoginLanguage
 * object must be alive while they are made.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/shared/net/login/code_send_verdict.h"
#include "app/shared/net/login/code_send_wait.h"
#include "app/shared/net/login/login_texts.h"
#include "tests/app/shared/net/login/login_language.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using testing::LoginLanguage;

// Used to show that the rounding up to seconds and minutes does not overflow at the top of the
// range.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const QString kEmailTooFrequent = QStringLiteral("Email verification is too frequent. Please try again later.");
const QString kPhoneTooFrequent = QStringLiteral("Phone verification is too frequent. Please try again later.");
const QString kSystemError = QStringLiteral("An unknown system error occurred. Please try again later.");
const QString kEmailDaily = QStringLiteral(
    "The email has reached the limit for sending verification codes today. Please try again tomorrow.");
const QString kPhoneDaily = QStringLiteral(
    "The daily SMS verification code limit for this phone number has been reached. Please try again tomorrow.");

// Builds a reply in which result and next can be truly absent.
pb::Auth::Code codeReply(std::optional<std::int64_t> result, std::optional<std::int64_t> next, std::string code = {}) {
  pb::Auth::Code reply;
  // Absent and 0 must stay different: a reply without a result counts as sent, while result 0 is
  // unrecognised.
  if (result) reply.set_result(*result);
  if (next) reply.set_next(*next);
  reply.set_code(code);
  return reply;
}

// One reply and the verdict expected for it. An empty `text` means that no failure is shown, and
// an empty `testCode` that the reply brought no code.
struct VerdictCase {
  const char* name;
  std::optional<std::int64_t> result;
  std::optional<std::int64_t> next;
  std::string code;
  CodeChannel channel;
  CodeSendOutcome outcome;
  std::optional<QString> text;
  std::optional<QString> testCode;
};

TEST(CodeSendVerdict, EnglishTable) {
  LoginLanguage language(QStringLiteral("en"), std::nullopt);
  // Results 1 to 4 stand for sent, sent with code, daily limit and too frequent; other values are
  // unrecognised. For result 4 a positive wait is rounded up to minutes, so 60 s gives 1 and 90 s
  // gives 2. A missing, zero or negative wait gives the text without a time. Very large waits are
  // read as nanoseconds and first rounded up to seconds: 60'000'000'001 becomes 61 s and so 2
  // minutes.
  const std::vector<VerdictCase> cases = {
      {"no result counts as sent", std::nullopt, std::nullopt, "", CodeChannel::email, CodeSendOutcome::sent, {}, {}},
      {"sent", 1, 30, "", CodeChannel::phone, CodeSendOutcome::sent, {}, {}},
      {"test manager code", 2, std::nullopt, "482913", CodeChannel::email, CodeSendOutcome::sentWithCode, {},
       QStringLiteral("482913")},
      {"test manager without code", 2, std::nullopt, "", CodeChannel::phone, CodeSendOutcome::sentWithCode, {}, {}},
      {"email daily limit", 3, std::nullopt, "", CodeChannel::email, CodeSendOutcome::dailyLimit, kEmailDaily, {}},
      {"phone daily limit", 3, std::nullopt, "", CodeChannel::phone, CodeSendOutcome::dailyLimit, kPhoneDaily, {}},
      {"too often, no wait", 4, std::nullopt, "", CodeChannel::email, CodeSendOutcome::tooFrequent, kEmailTooFrequent,
       {}},
      {"too often, zero wait", 4, 0, "", CodeChannel::phone, CodeSendOutcome::tooFrequent, kPhoneTooFrequent, {}},
      {"too often, negative wait", 4, -5, "", CodeChannel::phone, CodeSendOutcome::tooFrequent, kPhoneTooFrequent, {}},
      {"too often, 90 s", 4, 90, "", CodeChannel::email, CodeSendOutcome::tooFrequent,
       QStringLiteral("Too many requests. Please request again in 2 minutes."), {}},
      {"too often, 60 s is one minute", 4, 60, "", CodeChannel::phone, CodeSendOutcome::tooFrequent,
       QStringLiteral("Too many requests. Please request again in 1 minute."), {}},
      {"too often, 1 s", 4, 1, "", CodeChannel::phone, CodeSendOutcome::tooFrequent,
       QStringLiteral("Too many requests. Please request again in 1 minute."), {}},
      {"too often, 61 s in nanoseconds", 4, 60'000'000'001, "", CodeChannel::email, CodeSendOutcome::tooFrequent,
       QStringLiteral("Too many requests. Please request again in 2 minutes."), {}},
      {"too often, largest nanoseconds", 4, kMax, "", CodeChannel::email, CodeSendOutcome::tooFrequent,
       QStringLiteral("Too many requests. Please request again in 153722868 minutes."), {}},
      {"result 0", 0, std::nullopt, "", CodeChannel::email, CodeSendOutcome::unrecognised, kSystemError, {}},
      {"result 5", 5, std::nullopt, "", CodeChannel::phone, CodeSendOutcome::unrecognised, kSystemError, {}},
      {"result -1", -1, std::nullopt, "", CodeChannel::phone, CodeSendOutcome::unrecognised, kSystemError, {}},
      {"largest result", kMax, std::nullopt, "", CodeChannel::email, CodeSendOutcome::unrecognised, kSystemError, {}},
  };
  for (const VerdictCase& c : cases) {
    // The rows share the expectations below, so the trace names the row that failed.
    SCOPED_TRACE(c.name);
    const CodeSendVerdict verdict = judgeCodeSend(codeSendReplyOf(codeReply(c.result, c.next, c.code)), c.channel);
    EXPECT_EQ(verdict.outcome, c.outcome);
    EXPECT_EQ(verdict.failureText, c.text);
    EXPECT_EQ(verdict.testCode, c.testCode);
  }
}

TEST(CodeSendVerdict, ChineseTexts) {
  LoginLanguage language(QStringLiteral("zh"), std::nullopt);
  // Returns an empty string when the verdict has no failure text, so a missing text fails the
  // comparison instead of reading an empty optional.
  auto text = [](std::int64_t result, std::optional<std::int64_t> next, CodeChannel channel) {
    return judgeCodeSend(codeSendReplyOf(codeReply(result, next)), channel).failureText.value_or(QString());
  };
  EXPECT_EQ(text(3, {}, CodeChannel::email), QStringLiteral("该邮箱今日验证码发送次数已达上限，请明天再试"));
  EXPECT_EQ(text(3, {}, CodeChannel::phone), i18n::tr(QStringLiteral("smsDailyLimitExceeded")));
  // The line above compares two lookups that could both fall back to English; this one makes sure
  // the text is not the English sentence.
  EXPECT_NE(text(3, {}, CodeChannel::phone), kPhoneDaily);
  EXPECT_EQ(text(4, 90, CodeChannel::phone), QStringLiteral("获取过于频繁，请2分钟后重新获取"));
  // 1'500'000'001 ns rounds up to 2 s, which is still within the first minute.
  EXPECT_EQ(text(4, 1'500'000'001, CodeChannel::email), QStringLiteral("获取过于频繁，请1分钟后重新获取"));
  EXPECT_EQ(text(4, {}, CodeChannel::email), i18n::tr(QStringLiteral("emailVerificationTooFrequently")));
}

// Each answer type keeps its own field numbers and its own reading of absence.
TEST(CodeSendVerdict, AnswerTypesReadTheirOwnFields) {
  LoginLanguage language(QStringLiteral("en"), std::nullopt);
  pb::Auth::FlowChallengeResult challenge;  // no result: 0, not a sent code
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(challenge), CodeChannel::email).outcome, CodeSendOutcome::unrecognised);
  challenge.set_result(4);
  challenge.set_next(120);
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(challenge), CodeChannel::email).failureText,
            QStringLiteral("Too many requests. Please request again in 2 minutes."));
  // The same message is reused, so next is still 120 here; with result 2 the code is what counts.
  challenge.set_result(2);
  challenge.set_code("111222");
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(challenge), CodeChannel::email).testCode, QStringLiteral("111222"));

  pb::Auth::FlowMfaSetupInitResult setup;
  // As with the challenge above, an unset result reads as 0 and is not taken for a sent code,
  // unlike in Auth::Code.
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(setup), CodeChannel::phone).outcome, CodeSendOutcome::unrecognised);
  setup.set_result(4);
  // Read as nanoseconds this is 3 s, shown as 1 minute. Read as seconds it would give 50000000
  // minutes.
  setup.set_next(3'000'000'000);
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(setup), CodeChannel::phone).failureText,
            QStringLiteral("Too many requests. Please request again in 1 minute."));
  setup.set_result(2);
  setup.set_code("333444");
  EXPECT_EQ(judgeCodeSend(codeSendReplyOf(setup), CodeChannel::phone).testCode, QStringLiteral("333444"));
}

TEST(CodeSendWait, ResendWaitTable) {
  // Absent, zero and negative waits fall back to 60 s. The unit changes at 1'000'000'000: one less
  // is still taken as seconds, while that value itself is nanoseconds and gives 1 s. Parts of a
  // second round up, so 1'500'000'000 gives 2, and the largest value gives 9'223'372'037.
  const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases = {
      {std::nullopt, 60},
      {0, 60},
      {-1, 60},
      {std::numeric_limits<std::int64_t>::min(), 60},
      {1, 1},
      {30, 30},
      {90, 90},
      {999'999'999, 999'999'999},
      {1'000'000'000, 1},
      {1'500'000'000, 2},
      {1'500'000'001, 2},
      {60'000'000'000, 60},
      {kMax, 9'223'372'037},
  };
  for (const auto& [next, seconds] : cases) {
    SCOPED_TRACE(next ? std::to_string(*next) : "absent");
    EXPECT_EQ(resendWaitSeconds(next), seconds);
  }
  // Unlike the resend wait, the cooldown has no 60 s default: an absent or negative value means no
  // wait. Large values are converted in the same way.
  EXPECT_EQ(cooldownWaitSeconds(std::nullopt), 0);
  EXPECT_EQ(cooldownWaitSeconds(-3), 0);
  EXPECT_EQ(cooldownWaitSeconds(kMax), 9'223'372'037);
}

TEST(LoginTexts, LongWaitNoticeOnlyAboveOneMinute) {
  {
    // The block ends the English setting before the Chinese one starts, because each object
    // restores the earlier locale when it is destroyed.
    LoginLanguage language(QStringLiteral("en"), std::nullopt);
    // A wait of exactly one minute gives no notice; from 61 s on the minutes are rounded up, so 61
    // gives 2 and 121 gives 3.
    EXPECT_EQ(longWaitCodeSentMessage(60), std::nullopt);
    EXPECT_EQ(longWaitCodeSentMessage(0), std::nullopt);
    EXPECT_EQ(longWaitCodeSentMessage(61),
              QStringLiteral("Verification code sent. You can request a new one in 2 minutes."));
    EXPECT_EQ(longWaitCodeSentMessage(90),
              QStringLiteral("Verification code sent. You can request a new one in 2 minutes."));
    EXPECT_EQ(longWaitCodeSentMessage(121),
              QStringLiteral("Verification code sent. You can request a new one in 3 minutes."));
    // Here the value is taken as seconds whatever its size, without the nanosecond reading. Adding
    // 59 before dividing by 60 would overflow.
    EXPECT_EQ(longWaitCodeSentMessage(kMax),
              QStringLiteral("Verification code sent. You can request a new one in 153722867280912931 minutes."));
  }
  {
    LoginLanguage language(QStringLiteral("zh"), std::nullopt);
    EXPECT_EQ(longWaitCodeSentMessage(90), QStringLiteral("验证码已发送，2分钟后可重新获取"));
  }
}

TEST(LoginTexts, ChineseModeFollowsStoredChoiceThenCurrentLocale) {
  struct Case {
    const char* stored;
    std::optional<QLocale> current;
    bool chinese;
  };
  // A stored "zh" or "en" wins over the locale. With "system" the language of the locale decides,
  // not its country, so Chinese in Taiwan counts too; without a locale the answer is English.
  const std::vector<Case> cases = {
      {"zh", QLocale(QLocale::English, QLocale::UnitedStates), true},
      {"en", QLocale(QLocale::Chinese, QLocale::China), false},
      {"system", QLocale(QLocale::Chinese, QLocale::Taiwan), true},
      {"system", QLocale(QLocale::English, QLocale::UnitedKingdom), false},
      {"system", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.current ? " " + c.current->name().toStdString() : " no locale"));
    LoginLanguage language(QString::fromLatin1(c.stored), c.current);
    EXPECT_EQ(loginTextsChineseMode(), c.chinese);
  }
}

}  // namespace
}  // namespace app
