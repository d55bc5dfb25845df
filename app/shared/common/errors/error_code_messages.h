// Turns a manager error code into its English or Chinese text: the code's own row,
// else the row of its verb, else the default text; "{key}" placeholders are filled
// from the envelope's parameters and any left over are removed.
#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

#include "app/shared/common/errors/error_code_table.h"

namespace errors {

using ErrorMeta = QMap<QString, QString>;

class ErrorCodeMessages {
 public:
  // Chinese unless `language` starts with "en".
  static QString localize(const QString& code, QStringView language, const ErrorMeta& meta = {});
  static bool hasCode(const QString& code);
  // Every "{key}" of `meta` replaced by its value, then any other "{...}" removed.
  static QString fillMeta(QString text, const ErrorMeta& meta);
  // The last two parts joined by "_" when the verb table has them, else the last
  // part; a code without a dot is its own verb.
  static QString verbForCode(const QString& code);
  // The row of `code`, null when the table lacks it.
  static const ErrorCodeRow* find(const QString& code);
};

namespace ErrorCodes {
inline constexpr char kMfaGateCode[] = "shared.auth.mfa.needed";
bool isFlowExpired(const QString& code);
bool isFlowFatal(const QString& code);
bool isMfaGateCode(const QString& code);
// The session's tokens are expired, invalid or revoked, or its account is gone.
bool isAuthFailure(const QString& code);
}  // namespace ErrorCodes

}  // namespace errors
