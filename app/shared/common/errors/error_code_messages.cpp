/*
 * Looks an error code up in two constant tables and turns the row found into a finished text.
 * localize() tries the full code, then its verb, then the default text, and passes the result
 * through fillMeta(). The ErrorCodes functions beside it sort codes into groups by exact
 * comparison and do not use the tables.
 */
#include "app/shared/common/errors/error_code_messages.h"

#include <QHash>
#include <QRegularExpression>

namespace errors {
namespace {

// The index stores pointers into `rows`, so it must only be given arrays that live as long as it
// does. If a code occurs twice, the later row wins.
template <std::size_t N>
QHash<QString, const ErrorCodeRow*> indexOf(const std::array<ErrorCodeRow, N>& rows) {
  QHash<QString, const ErrorCodeRow*> index;
  index.reserve(N);
  for (const auto& row : rows) index.insert(QString::fromLatin1(row.code), &row);
  return index;
}

// Built once, on the first lookup.
const QHash<QString, const ErrorCodeRow*>& codeIndex() {
  static const auto index = indexOf(kErrorCodeTable);
  return index;
}

const QHash<QString, const ErrorCodeRow*>& verbIndex() {
  static const auto index = indexOf(kVerbTable);
  return index;
}

}  // namespace

const ErrorCodeRow* ErrorCodeMessages::find(const QString& code) { return codeIndex().value(code, nullptr); }

bool ErrorCodeMessages::hasCode(const QString& code) { return codeIndex().contains(code); }

// For "shared.auth.token_revoked" it tries "auth_token_revoked" in the verb table and otherwise
// returns "token_revoked", which may have no row either.
QString ErrorCodeMessages::verbForCode(const QString& code) {
  const QStringList parts = code.split(QLatin1Char('.'));
  if (parts.size() < 2) return code;
  const QString lastTwo = parts[parts.size() - 2] + QLatin1Char('_') + parts.last();
  return verbIndex().contains(lastTwo) ? lastTwo : parts.last();
}

QString ErrorCodeMessages::localize(const QString& code, QStringView language, const ErrorMeta& meta) {
  // The test is case-sensitive: "en_US" selects English, "EN" Chinese.
  const bool english = language.startsWith(QLatin1String("en"));
  const ErrorCodeRow* row = nullptr;
  if (!code.isEmpty()) {
    row = find(code);
    if (!row) row = verbIndex().value(verbForCode(code), nullptr);
  }
  QString text = row ? QString::fromUtf8(english ? row->en : row->zh)
                     : QString::fromUtf8(english ? kDefaultErrorTextEn : kDefaultErrorTextZh);
  return fillMeta(std::move(text), meta);
}

QString ErrorCodeMessages::fillMeta(QString text, const ErrorMeta& meta) {
  if (!text.contains(QLatin1Char('{'))) return text;
  // Keys are replaced in sorted order, so a value that itself contains a later key in braces is
  // expanded too.
  for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
    text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
  }
  // With only a=1 given, "{a} of {b}" becomes "1 of ". An empty "{}" stays, as the pattern needs a
  // character between the braces.
  static const QRegularExpression leftover(QStringLiteral("\\{[^}]+\\}"));
  text.remove(leftover);
  return text;
}

namespace ErrorCodes {

bool isFlowExpired(const QString& code) {
  return code == QLatin1String("shared.auth.flow_token_invalid") ||
         code == QLatin1String("shared.auth.flow_token_expired");
}

// Covers every expired-flow code plus the two for used-up attempts.
bool isFlowFatal(const QString& code) {
  return isFlowExpired(code) || code == QLatin1String("shared.auth.mfa.attempts_exhausted") ||
         code == QLatin1String("shared.auth.verification.attempts_exhausted");
}

bool isMfaGateCode(const QString& code) { return code == QLatin1String(kMfaGateCode); }

bool isAuthFailure(const QString& code) {
  static const char* const kCodes[] = {
      "shared.auth.access_token_expired", "shared.auth.access_token_invalid", "shared.auth.refresh_token_expired",
      "shared.auth.refresh_token_invalid", "shared.auth.token_revoked",       "shared.account.not_found",
      "shared.auth.permission_denied",
  };
  for (const char* known : kCodes) {
    if (code == QLatin1String(known)) return true;
  }
  return false;
}

}  // namespace ErrorCodes

}  // namespace errors
