// Which dialog a manager answer leads to, and the texts shown in it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "app/shared/modules/invitation/invitation_outcome.h"

namespace app {
namespace {

using Kind = InvitationDialogKind;

// Checks how InvitationOutcome turns manager answers, error codes, account details and expiry
// values into dialog kinds and display texts. The functions are static and take all they need as
// arguments, so each expectation stands on its own. Outcomes are matched without regard to case or
// surrounding blanks, and the account's e-mail then splits a wrong account into wrongAccount or
// unboundEmail.
TEST(InvitationOutcome, AnswersAndErrorCodesMapToDialogKinds) {
  const QString bound = QStringLiteral("ann@example.com");
  const QString unbound = InvitationOutcome::kUnboundPlaceholder;
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral(" Eligible "), bound), Kind::eligible);
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral("already_member"), bound), Kind::alreadyMember);
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral("WRONG_ACCOUNT"), bound), Kind::wrongAccount);
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral("wrong_account"), unbound), Kind::unboundEmail);
  // A blank e-mail counts as unbound, just like the placeholder.
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral("wrong_account"), QStringLiteral("  ")),
            Kind::unboundEmail);
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QStringLiteral("revoked"), bound), Kind::invalid);
  EXPECT_EQ(InvitationOutcome::fromPreviewOutcome(QString(), bound), Kind::invalid);

  EXPECT_EQ(InvitationOutcome::fromErrorCode(QStringLiteral("yarv.invitation.invalid"), bound), Kind::invalid);
  EXPECT_EQ(InvitationOutcome::fromErrorCode(QStringLiteral("yarv.invitation.already_member"), bound),
            Kind::alreadyMember);
  EXPECT_EQ(InvitationOutcome::fromErrorCode(QStringLiteral("yarv.invitation.wrong_account"), unbound),
            Kind::unboundEmail);
  // An unknown error code maps to no kind at all, unlike an unknown outcome, which maps to
  // invalid; the caller can then report a failure instead of opening a dialog.
  EXPECT_EQ(InvitationOutcome::fromErrorCode(QStringLiteral("shared.invitation.expired"), bound), std::nullopt);
  EXPECT_EQ(InvitationOutcome::fromErrorCode(QString(), bound), std::nullopt);

  EXPECT_EQ(InvitationOutcome::currentAccountLabel(QStringLiteral(" ann@example.com "), QStringLiteral("ann")),
            QStringLiteral("ann@example.com"));
  EXPECT_EQ(InvitationOutcome::currentAccountLabel(unbound, QStringLiteral(" ann ")), QStringLiteral("ann"));
  // The placeholder is rejected as a name too, which leaves the label empty.
  EXPECT_EQ(InvitationOutcome::currentAccountLabel(QString(), unbound), QString());
}

TEST(InvitationOutcome, ExpiryTextsAcceptSecondsMillisecondsAndIsoAndKeepTheRestAsWritten) {
  // Built from the same instant in local time, so the expectation holds in whatever zone the test
  // runs.
  const QString local =
      QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()).toLocalTime().toString("yyyy-MM-dd HH:mm");
  const QString isoLocal =
      QDateTime(QDate(2026, 3, 1), QTime(8, 30)).toString("yyyy-MM-dd HH:mm");  // no zone: local time
  // Size separates seconds from milliseconds: 1700000000 and 1700000000000 give the same minute,
  // while 99999999999 is still read as seconds, in the year 5138 and not 1973. Zero, negative and
  // blank input give an empty text. The 25-digit number does not fit 64 bits and stays as written,
  // and " 12ab " is only trimmed.
  struct Case {
    const char* input;
    QString expected;
  } cases[] = {
      {"1700000000", local},
      {" 1700000000000 ", local},
      {"99999999999", QDateTime::fromSecsSinceEpoch(99999999999LL, QTimeZone::utc())
                          .toLocalTime()
                          .toString("yyyy-MM-dd HH:mm")},
      {"0", QString()},
      {"-5", QString()},
      {"", QString()},
      {"   ", QString()},
      {"2023-11-14T22:13:20Z", local},
      {"2026-03-01 08:30", isoLocal},
      {"2026-03-01T08:30:00", isoLocal},
      {"next tuesday", QStringLiteral("next tuesday")},
      {"1234567890123456789012345", QStringLiteral("1234567890123456789012345")},
      {" 12ab ", QStringLiteral("12ab")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InvitationOutcome::formatExpiresAt(QString::fromLatin1(c.input)), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace app
