/*
 * Translates server answers into what the dialog needs: error codes and outcome words into a kind,
 * an expiry value into local time, and account data into a label. The functions keep no state.
 */
#include "app/shared/modules/invitation/invitation_outcome.h"

#include <QDateTime>
#include <QTimeZone>

namespace app {

namespace {

// Values from here on are read as milliseconds, smaller ones as seconds. 1700000000 and
// 1700000000000 thus give the same moment in November 2023.
constexpr qint64 kMillisecondsFrom = 100'000'000'000LL;

QString formatted(const QDateTime& instant) {
  return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

// Codes must match exactly, including case. None tells the caller that the code describes no
// invitation situation.
std::optional<InvitationDialogKind> InvitationOutcome::fromErrorCode(const QString& errorCode, const QString& email) {
  if (errorCode == QLatin1String("yarv.invitation.invalid")) return InvitationDialogKind::invalid;
  if (errorCode == QLatin1String("yarv.invitation.already_member")) return InvitationDialogKind::alreadyMember;
  if (errorCode == QLatin1String("yarv.invitation.wrong_account")) return wrongAccountKind(email);
  return std::nullopt;
}

InvitationDialogKind InvitationOutcome::fromPreviewOutcome(const QString& outcome, const QString& email) {
  // More lenient than the error codes: " Eligible " still counts as eligible. Unknown words end as
  // invalid.
  const QString word = outcome.trimmed().toLower();
  if (word == QLatin1String("eligible")) return InvitationDialogKind::eligible;
  if (word == QLatin1String("already_member")) return InvitationDialogKind::alreadyMember;
  if (word == QLatin1String("wrong_account")) return wrongAccountKind(email);
  return InvitationDialogKind::invalid;
}

InvitationDialogKind InvitationOutcome::wrongAccountKind(const QString& email) {
  return isBound(email) ? InvitationDialogKind::wrongAccount : InvitationDialogKind::unboundEmail;
}

// Blank text and the placeholder both count as no e-mail.
bool InvitationOutcome::isBound(const QString& email) {
  const QString text = email.trimmed();
  return !text.isEmpty() && text != kUnboundPlaceholder;
}

QString InvitationOutcome::formatExpiresAt(const QString& expiresAt) {
  const QString text = expiresAt.trimmed();
  if (text.isEmpty()) return {};
  bool digitsOnly = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A sign is allowed in first place only, so "-5" is a number while "2025-01-31" goes on to the
    // date parser.
    if (!c.isDigit() && !(i == 0 && (c == u'-' || c == u'+'))) digitsOnly = false;
  }
  if (digitsOnly) {
    bool fits = false;
    const qint64 number = text.toLongLong(&fits);
    // Too many digits for a number: shown as written.
    if (!fits) return text;
    // Zero and negative values give an empty text, which makes the dialog leave out the expiry
    // row.
    if (number < 1) return {};
    const QDateTime instant = number >= kMillisecondsFrom
                                  ? QDateTime::fromMSecsSinceEpoch(number, QTimeZone::utc())
                                  : QDateTime::fromSecsSinceEpoch(number, QTimeZone::utc());
    return instant.isValid() ? formatted(instant) : text;
  }
  QString iso = text;
  // Turns "2025-01-31 08:00" into "2025-01-31T08:00", the ISO form.
  if (iso.size() > 10 && iso.at(10) == u' ') iso[10] = u'T';
  const QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
  return parsed.isValid() ? formatted(parsed) : text;
}

// Takes the first usable text, e-mail before name. If the e-mail is the placeholder and the name
// is "Sam", the label is "Sam".
QString InvitationOutcome::currentAccountLabel(const QString& email, const QString& accountName) {
  for (const QString& candidate : {email, accountName}) {
    const QString text = candidate.trimmed();
    if (!text.isEmpty() && text != kUnboundPlaceholder) return text;
  }
  return {};
}

}  // namespace app
