/*
 * Supplies the user-facing texts for code sending, limits and waits. Some come from the translator
 * by key; the others are built here in Chinese or English, with loginTextsChineseMode choosing
 * between them. Waits arrive in seconds and are shown as whole minutes, rounded up so that the
 * user is not told to retry too early.
 */
#include "app/shared/net/login/login_texts.h"

#include "app/shared/common/i18n/language_host.h"
#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/storage/app_version_storage.h"
#include "app/shared/net/login/code_send_wait.h"

namespace app {

namespace {

QString minutesEnglish(std::int64_t minutes) {
  return QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
}

QString cooldownMessage(std::int64_t seconds, const char* tooFrequentKey) {
  // Without a positive wait there is no time to name, so the translated general text is used.
  // Below this point minutes is at least 1.
  if (seconds < 1) {
    return i18n::tr(QString::fromLatin1(tooFrequentKey));
  }
  const std::int64_t minutes = wholeMinutesRoundedUp(seconds);
  if (loginTextsChineseMode()) {
    return QStringLiteral("获取过于频繁，请") + QString::number(minutes) + QStringLiteral("分钟后重新获取");
  }
  return QStringLiteral("Too many requests. Please request again in ") + minutesEnglish(minutes) +
         QStringLiteral(".");
}

}  // namespace

// A stored language other than "system" decides alone; only "system" asks the language host. With
// no current locale the answer is false, which means English.
bool loginTextsChineseMode() {
  const QString stored = AppVersionStorage::getLanguage();
  if (stored != QLatin1String("system")) {
    return stored == QLatin1String("zh");
  }
  const std::optional<QLocale> current = i18n::languageHost().currentLocale();
  return current && i18n::Translator::languageOf(*current) == QLatin1String("zh");
}

std::int64_t wholeMinutesRoundedUp(std::int64_t seconds) {
  if (seconds <= 0) {
    return 0;
  }
  // Adding the remainder's minute separately avoids the overflow that seconds + 59 could cause
  // near the top of the range. 60 gives 1, 61 gives 2.
  return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

QString emailDailyLimitMessage() {
  if (loginTextsChineseMode()) {
    return QStringLiteral("该邮箱今日验证码发送次数已达上限，请明天再试");
  }
  return QStringLiteral("The email has reached the limit for sending verification codes today. Please try again tomorrow.");
}

QString phoneDailyLimitMessage() { return i18n::tr(QStringLiteral("smsDailyLimitExceeded")); }

QString emailCodeCooldownMessage(std::int64_t seconds) {
  return cooldownMessage(seconds, "emailVerificationTooFrequently");
}

QString phoneCodeCooldownMessage(std::int64_t seconds) {
  return cooldownMessage(seconds, "phoneVerificationTooFrequently");
}

std::optional<QString> longWaitCodeSentMessage(std::int64_t seconds) {
  // A wait of exactly the default length yields no message; only a longer one is worth announcing.
  if (seconds <= kDefaultResendWaitSeconds) {
    return std::nullopt;
  }
  const std::int64_t minutes = wholeMinutesRoundedUp(seconds);
  if (loginTextsChineseMode()) {
    return QStringLiteral("验证码已发送，") + QString::number(minutes) + QStringLiteral("分钟后可重新获取");
  }
  return QStringLiteral("Verification code sent. You can request a new one in ") + minutesEnglish(minutes) +
         QStringLiteral(".");
}

QString systemErrorMessage() { return i18n::tr(QStringLiteral("systemErrorTryAgainLater")); }

}  // namespace app
