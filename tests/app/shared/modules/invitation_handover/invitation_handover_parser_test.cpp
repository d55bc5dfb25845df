// Which invitation links are accepted for which current manager, which count as
// another manager's, and which are simply malformed.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/kit/clock.h"
#include "app/shared/modules/invitation_handover/invitation_handover_parser.h"

namespace app {
namespace {

// Runs a table of links, each paired with a current manager, through tryParse and
// hasManagerMismatch and checks that the two agree. An accepted link yields a request and no
// mismatch, another manager's link yields only the mismatch, and a malformed one yields neither.
// The last two are kept apart because the coordinator shows an error for a mismatch and stays
// silent on a malformed link.
enum class Verdict { accepted, mismatch, invalid };

// The code is compared only for accepted rows; its default lets the other rows leave it out.
struct Case {
  QString link;
  QString current;
  Verdict verdict;
  QString code = {};
};

// Appends the query untouched, so each row decides its own percent-encoding.
QString invite(const QString& query) { return QStringLiteral("orbelan://invite?") + query; }

TEST(InvitationHandoverParser, AcceptsOnlyWellFormedLinksForTheCurrentManager) {
  const QString host = QStringLiteral("vpn.example.com");
  // 255 characters: three labels of 63, a dot each, and "example.com" padded.
  const QString longHost = QString(63, u'a') + u'.' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.' +
                           QString(51, u'd') + QStringLiteral(".com");
  // The extra letter makes the first label 64 characters long, one more than the 63 that DNS
  // allows.
  const QString tooLongHost = QStringLiteral("e") + longHost;
  // The longest accepted code; one character more makes the link invalid.
  const QString code256(256, u'x');
  const QString code257(257, u'x');
  // Values are decoded before they are checked: "a+b%2Bc%20d" becomes "a b+c d", and a manager
  // with an encoded slash, at sign or question mark is refused. Scheme and host ignore case,
  // parameter order is free and unknown parameters are skipped, but a repeated v, code or manager
  // is invalid even when both values are equal. The current manager may also be a full https
  // address.
  const Case cases[] = {
      {invite("v=2&code=abc&manager=vpn.example.com"), host, Verdict::accepted, "abc"},
      {QStringLiteral("ORBELAN://Invite/?v=2&code=abc&manager=VPN.Example.COM"), host, Verdict::accepted, "abc"},
      {invite("v=2&code=a+b%2Bc%20d&manager=vpn.example.com"), host, Verdict::accepted, "a b+c d"},
      {invite("v=2&code=%E9%82%80%E8%AF%B7&manager=vpn.example.com&utm=1&x"), host, Verdict::accepted, "邀请"},
      {invite("code=abc&manager=vpn.example.com&v=2"), QStringLiteral("https://vpn.example.com:443"),
       Verdict::accepted, "abc"},
      {invite("v=2&code=" + code256 + "&manager=vpn.example.com"), host, Verdict::accepted, code256},
      {invite("v=2&code=c&manager=" + longHost), longHost, Verdict::accepted, "c"},
      // Ports: none means 443 on both sides.
      {invite("v=2&code=abc&manager=vpn.example.com:443"), host, Verdict::accepted, "abc"},
      {invite("v=2&code=abc&manager=vpn.example.com:7926"), host, Verdict::mismatch},
      {invite("v=2&code=abc&manager=vpn.example.com"), QStringLiteral("vpn.example.com:7926"), Verdict::mismatch},
      {invite("v=2&code=abc&manager=vpn.example.com:7926"), QStringLiteral("vpn.example.com:7926"),
       Verdict::accepted, "abc"},
      {invite("v=2&code=abc&manager=other.example.com"), host, Verdict::mismatch},
      // Malformed: never a mismatch.
      {invite("code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=3&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&v=2&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=abc&code=def&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=abc&manager=vpn.example.com&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=" + code257 + "&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=c&manager=" + tooLongHost), tooLongHost, Verdict::invalid},
      {invite("v=2&code=abc"), host, Verdict::invalid},
      {invite("v=2&code=abc&manager=vpn.example.com%2Fx"), host, Verdict::invalid},
      {invite("v=2&code=abc&manager=me%40other.example.com"), host, Verdict::invalid},
      {invite("v=2&code=abc&manager=other.example.com%3Fx"), host, Verdict::invalid},
      {QStringLiteral("orbelan://invite/x?v=2&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {invite("v=2&code=abc&manager=vpn.example.com#frag"), host, Verdict::invalid},
      {QStringLiteral("orbelan://me@invite?v=2&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {QStringLiteral("yarv://invite?v=2&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      {QStringLiteral("orbelan://open?v=2&code=abc&manager=vpn.example.com"), host, Verdict::invalid},
      // Without a current manager nothing is accepted and nothing is another manager's.
      {invite("v=2&code=abc&manager=vpn.example.com"), QString(), Verdict::invalid},
  };
  // Read once before the first parse, so it is a valid lower bound for every row.
  const QDateTime before = kit::processClock().wallNow();
  for (const Case& c : cases) {
    // Cut short because some rows carry codes or hosts of around 250 characters.
    SCOPED_TRACE(c.link.left(120).toStdString() + " | " + c.current.left(40).toStdString());
    const auto request = InvitationHandoverParser::tryParse(c.link, c.current);
    const bool mismatch = InvitationHandoverParser::hasManagerMismatch(c.link, c.current);
    switch (c.verdict) {
      case Verdict::accepted:
        // Stops here without a request, since the next lines dereference it.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->code, c.code);
        // Requests live for 300 s. The lower bound allows a second of slack, and the upper one
        // reads the clock again after the parse, so a slow run cannot break either.
        EXPECT_GE(request->expiresAt, before.addSecs(299));
        EXPECT_LE(request->expiresAt, kit::processClock().wallNow().addSecs(300));
        EXPECT_FALSE(mismatch);
        break;
      case Verdict::mismatch:
        EXPECT_FALSE(request);
        EXPECT_TRUE(mismatch);
        break;
      case Verdict::invalid:
        EXPECT_FALSE(request);
        EXPECT_FALSE(mismatch);
        break;
    }
  }
}

}  // namespace
}  // namespace app
