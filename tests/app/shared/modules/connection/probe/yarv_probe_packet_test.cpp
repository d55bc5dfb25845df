/*
 * Pins the probe packet's byte layout and the rule for accepting an echo. Packets are built from a
 * fixed nonce and a set clock or explicit send time, so the bytes can be compared exactly. The
 * layout is 4 + 1 + 8 + 16 + 8 = 37 bytes, and a response counts only if it equals the request and
 * has that length.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/shared/modules/connection/probe/yarv_probe_packet.h"
#include "tests/support/kit/virtual_loop.h"

namespace {

using connection::YarvProbePacket;

// Gives the bytes A0 to AF, so a shifted or reversed nonce shows up in the expected hex.
QByteArray fixedNonce() {
  QByteArray nonce;
  for (int i = 0; i < 16; ++i) nonce.append(static_cast<char>(0xA0 + i));
  return nonce;
}

TEST(YarvProbePacket, GoldenBytesForFixedNonceSequenceAndClock) {
  testsupport::VirtualLoop loop;
  loop.clock().setWallTime(QDateTime::fromMSecsSinceEpoch(1767225600123LL, Qt::UTC));
  // Without a third argument the send time comes from the virtual wall clock set above.
  const auto built = YarvProbePacket::build(fixedNonce(), 0x0102030405060708ULL);
  ASSERT_FALSE(built.error);
  const QByteArray expected = QByteArray::fromHex(
      "59415256"                          // YARV
      "01"                                // version
      "0102030405060708"                  // sequence
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"  // nonce
      "0000019b76daa87b");                // 1767225600123 ms
  EXPECT_EQ(built.packet.toHex().toStdString(), expected.toHex().toStdString());
}

TEST(YarvProbePacket, NonceOfWrongLengthIsAnArgumentError) {
  // Covers the empty nonce and the lengths just below and above 16.
  for (int length : {0, 15, 17}) {
    const auto built = YarvProbePacket::build(QByteArray(length, 'n'), 1, 0);
    ASSERT_TRUE(built.error) << length;
    EXPECT_EQ(built.error->name, "nonce.length");
    EXPECT_EQ(built.error->message, "must be 16");
    EXPECT_EQ(built.error->value, length);
    EXPECT_TRUE(built.packet.isEmpty());
  }
}

TEST(YarvProbePacket, NoncesAreFreshRandomBytes) {
  const QByteArray a = YarvProbePacket::makeNonce();
  const QByteArray b = YarvProbePacket::makeNonce();
  EXPECT_EQ(a.size(), 16);
  EXPECT_NE(a, b);
}

TEST(YarvProbePacket, MatchTable) {
  const QByteArray request = YarvProbePacket::build(fixedNonce(), 7, 1000).packet;
  QByteArray flipped = request;
  // Offset 20 lies inside the nonce, which fills bytes 13 to 28.
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  // Differs from the request only in the final timestamp byte, so matching on sequence and nonce
  // alone would wrongly accept it.
  QByteArray otherTime = YarvProbePacket::build(fixedNonce(), 7, 1001).packet;
  struct Case {
    const char* name;
    QByteArray response;
    QByteArray request;
    bool match;
  } cases[] = {
      {"identical", request, request, true},
      {"one byte flipped", flipped, request, false},
      {"same sequence other send time", otherTime, request, false},
      {"one byte longer", request + 'x', request, false},
      {"one byte shorter", request.left(36), request, false},
      {"equal but not 37 bytes", QByteArray("abc"), QByteArray("abc"), false},
      {"empty", QByteArray(), request, false},
  };
  for (const auto& c : cases) EXPECT_EQ(YarvProbePacket::matchesRequest(c.response, c.request), c.match) << c.name;
}

}  // namespace
