#pragma once

// The sign-in texts that are built in rather than looked up: daily-limit and
// "too often" texts of code sending, and the long-wait notice. Chinese or English
// by the effective language.

#include <QString>
#include <cstdint>
#include <optional>

namespace app {

// The stored language when it is "zh" or "en"; for "system" the language of the
// application's current locale, and English while there is none yet.
bool loginTextsChineseMode();

// Whole minutes, rounded up.
std::int64_t wholeMinutesRoundedUp(std::int64_t seconds);

QString emailDailyLimitMessage();
QString phoneDailyLimitMessage();

// The "too often" text with the minutes left; the translated generic text for a
// wait below one second.
QString emailCodeCooldownMessage(std::int64_t seconds);
QString phoneCodeCooldownMessage(std::int64_t seconds);

// "Code sent, a new one in N minutes", only for waits longer than the default
// minute.
std::optional<QString> longWaitCodeSentMessage(std::int64_t seconds);

QString systemErrorMessage();

}  // namespace app
