// The rules that turn the manager's answers about an invitation into the dialog
// the user sees, and the texts of that dialog.
#pragma once

#include <QString>

#include <optional>

namespace app {

enum class InvitationDialogKind { invite, eligible, alreadyMember, unboundEmail, wrongAccount, invalid };

class InvitationOutcome {
 public:
  // The account's e-mail text holds this placeholder when no e-mail is bound.
  static inline const QString kUnboundPlaceholder = QStringLiteral("未绑定");

  // The kind an error code of a failed preview or redeem points to, or none.
  static std::optional<InvitationDialogKind> fromErrorCode(const QString& errorCode, const QString& email);
  // The kind of a successful preview for a signed-in user.
  static InvitationDialogKind fromPreviewOutcome(const QString& outcome, const QString& email);
  static InvitationDialogKind wrongAccountKind(const QString& email);
  static bool isBound(const QString& email);
  // Seconds or milliseconds since the epoch, or an ISO date, as local
  // "yyyy-MM-dd HH:mm"; anything else as written.
  static QString formatExpiresAt(const QString& expiresAt);
  // The first usable of the two, trimmed; empty when neither is.
  static QString currentAccountLabel(const QString& email, const QString& accountName);
};

}  // namespace app
