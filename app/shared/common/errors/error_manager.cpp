/*
 * Keeps one observable text per form field in texts_ and the bilingual source of that text in
 * messages_. An error code is turned into both texts, its wording selects the field, and setError
 * stores the pair before publishing the text of the language in force. A language switch runs
 * through updateAllErrorsByLocale, which publishes again from messages_ alone. The two maps must
 * be kept in step, because textOf prefers the stored pair over the published text.
 */
#include "app/shared/common/errors/error_manager.h"

#include <array>

#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/i18n/language_rules.h"
#include "app/shared/common/i18n/translator.h"

namespace errors {
namespace {

const QString kZh = QStringLiteral("zh");
const QString kEn = QStringLiteral("en");

// Words must be lower case, since fieldForText lowers the text before comparing. Unused places are
// nullptr and are skipped.
struct FieldRule {
  const char* field;
  std::array<const char*, 7> words;
};

// First match wins; unmatched texts go to "account".
const std::array<FieldRule, 3> kFieldRules = {{
    {"account", {"phone", "email", "手机", "邮箱", "账号", "account", "username"}},
    {"code", {"code", "验证码", "verification", nullptr, nullptr, nullptr, nullptr}},
    {"password", {"password", "密码", "strength", "weak", nullptr, nullptr, nullptr}},
}};

}  // namespace

ErrorManager::ErrorManager(const i18n::LanguageHost& host) : host_(host) {}

QString ErrorManager::currentLanguage() const { return i18n::displayLanguage(host_); }

QString ErrorManager::codeLanguage() const {
  // Differs from currentLanguage only when no locale is set: the flag then decides even if the
  // host is not registered.
  if (const auto current = host_.currentLocale()) return i18n::displayLanguage(host_);
  return host_.isChinese() ? kZh : kEn;
}

kit::Observable<QString>& ErrorManager::getError(const QString& field) {
  auto& slot = texts_[field];
  // The observable lives on the heap and its entry is not erased by the clear methods, so
  // references handed out earlier stay valid.
  if (!slot) slot = std::make_unique<kit::Observable<QString>>();
  return *slot;
}

QString ErrorManager::pick(const BilingualText& messages, const QString& language) {
  // A missing language falls back to Chinese, and a missing Chinese text gives an empty string.
  if (auto it = messages.constFind(language); it != messages.cend()) return it.value();
  return messages.value(kZh);
}

void ErrorManager::setError(const QString& field, const BilingualText& messages) {
  messages_.insert(field, messages);
  updateErrorByLocale(field, currentLanguage());
}

void ErrorManager::updateErrorByLocale(const QString& field, const QString& language) {
  getError(field).set(pick(messages_.value(field), language));
}

void ErrorManager::setErrorByCode(const std::optional<QString>& code, const QString& message) {
  if (!code || code->isEmpty()) return;
  const BilingualText messages = getErrorMessageByCode(*code, message);
  // An absent or empty code leaves the errors already shown untouched.
  if (messages.isEmpty()) return;
  setErrorAuto(pick(messages, codeLanguage()), messages);
}

QString ErrorManager::fieldForText(const QString& text) {
  const QString lower = text.toLower();
  for (const auto& rule : kFieldRules) {
    for (const char* word : rule.words) {
      // Rule order decides mixed texts: "Email code expired" contains "email" and goes to
      // "account", while "Wrong verification code" reaches the "code" rule.
      if (word && lower.contains(QString::fromUtf8(word))) return QString::fromLatin1(rule.field);
    }
  }
  return QStringLiteral("account");
}

void ErrorManager::setErrorAuto(const QString& text, const BilingualText& messages) {
  setError(fieldForText(text), messages);
}

QString ErrorManager::textOf(const QString& field) const {
  auto it = texts_.find(field);
  const QString shown = it == texts_.end() ? QString() : it->second->value();
  // An empty published text means no error, whatever messages_ holds.
  if (shown.isEmpty()) return shown;
  const BilingualText messages = messages_.value(field);
  // Picks again for the present language, so the result is right even before
  // updateAllErrorsByLocale has run.
  if (auto m = messages.constFind(currentLanguage()); m != messages.cend()) return m.value();
  return shown;
}

void ErrorManager::clearError(const QString& field) {
  auto it = texts_.find(field);
  if (it == texts_.end()) return;
  // Emptied rather than erased, so that observers see the error vanish.
  it->second->set(QString());
  messages_.remove(field);
}

void ErrorManager::clearAll() {
  for (auto& [field, text] : texts_) text->set(QString());
  messages_.clear();
}

void ErrorManager::updateAllErrorsByLocale() {
  const QString language = codeLanguage();
  for (auto it = messages_.cbegin(); it != messages_.cend(); ++it) updateErrorByLocale(it.key(), language);
}

BilingualText getErrorMessageByCode(const QString& code, const QString& message) {
  if (code.isEmpty()) return {};
  const QString trimmed = message.trimmed();
  // A message sent along replaces the code's own texts in both languages, so a later switch does
  // not change it.
  if (!trimmed.isEmpty()) return {{kZh, trimmed}, {kEn, trimmed}};
  return {{kZh, ErrorCodeMessages::localize(code, kZh)}, {kEn, ErrorCodeMessages::localize(code, kEn)}};
}

QString findErrorMessageByCode(const std::optional<QString>& code) {
  if (!code || code->isEmpty()) return {};
  const i18n::LanguageHost& host = i18n::languageHost();
  QString language;
  // With "system" stored, the current locale decides and Chinese stands in when none is set; an
  // explicit choice relies on the flag.
  if (host.storedLanguage() == QLatin1String("system")) {
    const auto current = host.currentLocale();
    language = current ? i18n::Translator::languageOf(*current) : kZh;
  } else {
    language = host.isChinese() ? kZh : kEn;
  }
  return ErrorCodeMessages::localize(*code, language.startsWith(kEn) ? kEn : kZh);
}

}  // namespace errors
