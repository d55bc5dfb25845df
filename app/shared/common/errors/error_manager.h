// The error texts under the input fields of one form. Each field keeps its message
// in both languages, so a language switch re-picks the text without a new request.
#pragma once

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include "app/kit/observable.h"
#include "app/shared/common/i18n/language_host.h"

namespace errors {

// {"zh": text, "en": text}; either may be missing.
using BilingualText = QHash<QString, QString>;

class ErrorManager {
 public:
  // `host` must outlive the manager; by default the application's language host.
  explicit ErrorManager(const i18n::LanguageHost& host = i18n::languageHost());

  // The field's text, created empty on first use.
  kit::Observable<QString>& getError(const QString& field);
  void setError(const QString& field, const BilingualText& messages);
  void setErrorByCode(const std::optional<QString>& code, const QString& message = {});
  // Puts the messages under "account", "code" or "password" by the wording of `text`.
  void setErrorAuto(const QString& text, const BilingualText& messages);
  QString textOf(const QString& field) const;
  void clearError(const QString& field);
  void clearAll();
  void updateAllErrorsByLocale();

  // The field that `setErrorAuto` would choose for `text`.
  static QString fieldForText(const QString& text);

 private:
  QString currentLanguage() const;
  QString codeLanguage() const;
  static QString pick(const BilingualText& messages, const QString& language);
  void updateErrorByLocale(const QString& field, const QString& language);

  const i18n::LanguageHost& host_;
  std::map<QString, std::unique_ptr<kit::Observable<QString>>> texts_;
  QHash<QString, BilingualText> messages_;
};

// Both texts of an error: `message` in both when it is not blank, else the code's
// texts. An empty code gives an empty map.
BilingualText getErrorMessageByCode(const QString& code, const QString& message = {});
// The code's text in the language of the stored setting; empty for no code.
QString findErrorMessageByCode(const std::optional<QString>& code);

}  // namespace errors
