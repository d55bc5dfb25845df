/*
 * Covers the text protocol spoken with wireguard-go: keys to and from hex, the writer that builds
 * a "set=1" request, and the decoders for the answers to get and set. Requests and answers are
 * key=value lines closed by a blank line, and a public_key line opens a new peer to which the
 * following lines belong. The last test covers WipedText, the buffer that carries this text and
 * zeroes it on request.
 */
#include "platform/wireguard/uapi_codec.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/wireguard/wiped_text.h"

namespace platform {
namespace {

std::string repeat(const char* two, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += two;
  return s;
}

TEST(UapiCodec, KeyHexRoundTripsAndRejectsBadText) {
  WireGuardKeyBytes key{};
  // Gives 1, 9, 17, 25 and so on, in hex 01 09 11 19, up to 249, so each byte differs and a
  // swapped order would show.
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i * 8 + 1);
  std::string hex = keyToHex(key);
  EXPECT_EQ(hex.substr(0, 8), "01091119");
  WireGuardKeyBytes back{};
  ASSERT_TRUE(keyFromHex(hex, &back));
  EXPECT_EQ(back, key);
  std::string upper = hex;
  for (auto& c : upper) c = char(toupper(c));
  ASSERT_TRUE(keyFromHex(upper, &back));
  EXPECT_EQ(back, key);
  // In turn 63 digits, 65 digits, 64 characters with one that is not hex, and nothing.
  for (std::string bad : {hex.substr(1), hex + "0", std::string(63, '0') + "g", std::string()})
    EXPECT_FALSE(keyFromHex(bad, &back)) << bad;
}

TEST(UapiCodec, SetWriterLines) {
  WipedText out;
  UapiSetWriter w(&out);
  WireGuardKeyBytes key{};
  key.fill(0xAB);
  w.privateKey(key);
  w.listenPort(51820);
  w.replacePeers();
  // The array is refilled after privateKey has returned; the expected text still holds ab, so the
  // writer must take the bytes during the call.
  key.fill(0x01);
  w.peer(key);
  sockaddr_in ep{};
  ep.sin_family = AF_INET;
  ep.sin_port = htons(443);
  inet_pton(AF_INET, "192.0.2.10", &ep.sin_addr);
  w.endpoint(ep);
  w.persistentKeepalive(0);
  w.replaceAllowedIps();
  // The two /1 ranges together cover the whole IPv4 space.
  w.allowedIpv4({0, 0, 0, 0}, 1);
  w.allowedIpv4({128, 0, 0, 0}, 1);
  w.finish();
  // A keepalive of 0 is still written out, and finish adds the blank line that ends the request.
  EXPECT_EQ(out.view(), "set=1\n"
                        "private_key=" + repeat("ab", 32) + "\n"
                        "listen_port=51820\n"
                        "replace_peers=true\n"
                        "public_key=" + repeat("01", 32) + "\n"
                        "endpoint=192.0.2.10:443\n"
                        "persistent_keepalive_interval=0\n"
                        "replace_allowed_ips=true\n"
                        "allowed_ip=0.0.0.0/1\n"
                        "allowed_ip=128.0.0.0/1\n"
                        "\n");
}

// The shape wireguard-go answers "get=1" with.
const std::string kDevice = "private_key=" + repeat("11", 32) + "\nlisten_port=40123\nfwmark=0\n";
const std::string kPeerA = "public_key=" + repeat("aa", 32) +
                           "\npreshared_key=" + repeat("00", 32) +
                           "\nprotocol_version=1\nendpoint=10.99.0.2:51821\nlast_handshake_time_sec=1700000000"
                           "\nlast_handshake_time_nsec=5\ntx_bytes=1184\nrx_bytes=92\n"
                           "persistent_keepalive_interval=15\nallowed_ip=10.100.0.2/32\nallowed_ip=10.200.0.0/16\n";
// Has the byte counters in the opposite order to the first peer and leaves out the other fields,
// so decoding cannot depend on a fixed sequence.
const std::string kPeerB = "public_key=" + repeat("bb", 32) + "\nrx_bytes=1\ntx_bytes=2\n";

TEST(UapiCodec, GetAnswerDecodes) {
  UapiDeviceState state;
  std::string error;
  ASSERT_TRUE(decodeUapiGetAnswer(kDevice + kPeerA + kPeerB + "errno=0\n\n", &state, &error)) << error;
  EXPECT_TRUE(state.hasPrivateKey);
  EXPECT_EQ(state.listenPort, 40123);
  EXPECT_EQ(state.errorNumber, 0);
  ASSERT_EQ(state.peers.size(), 2u);
  const auto& a = state.peers[0];
  EXPECT_EQ(keyToHex(a.publicKey), repeat("aa", 32));
  EXPECT_EQ(a.endpoint, "10.99.0.2:51821");
  EXPECT_EQ(a.rxBytes, 92u);
  EXPECT_EQ(a.txBytes, 1184u);
  EXPECT_EQ(a.lastHandshakeSec, 1700000000);
  EXPECT_EQ(a.persistentKeepalive, 15);
  EXPECT_EQ(a.allowedIps, (std::vector<std::string>{"10.100.0.2/32", "10.200.0.0/16"}));
  EXPECT_EQ(state.peers[1].rxBytes, 1u);

  // The state still holds the two peers from above; a decode has to clear it, not add to it.
  ASSERT_TRUE(decodeUapiGetAnswer("errno=0\n\n", &state, &error));
  EXPECT_FALSE(state.hasPrivateKey);
  EXPECT_TRUE(state.peers.empty());
}

TEST(UapiCodec, MalformedGetAnswersAreRefused) {
  struct Case {
    std::string answer;
    const char* reason;
  };
  // Framing is checked as well as values: the first three lack the blank line, the errno line and
  // the final newline. Of the values, 70000 exceeds the 16-bit port range, and 12x has a valid
  // start but trailing text.
  const Case cases[] = {
      {kDevice + kPeerA + "errno=0\n", "answer not terminated by a blank line"},
      {kDevice + kPeerA + "\n", "answer without errno"},
      {kDevice + "errno=0", "answer line without newline"},
      {"garbage\n\n", "answer line without '='"},
      {"public_key=zz\nerrno=0\n\n", "bad peer public_key"},
      {kPeerB + "rx_bytes=-1\nerrno=0\n\n", "bad rx_bytes"},
      {kPeerB + "tx_bytes=12x\nerrno=0\n\n", "bad tx_bytes"},
      {kPeerB + "private_key=" + repeat("11", 32) + "\nerrno=0\n\n", "private_key inside a peer"},
      {"listen_port=70000\nerrno=0\n\n", "bad listen_port"},
      {"errno=x\n\n", "bad errno value"},
  };
  for (const auto& c : cases) {
    UapiDeviceState state;
    std::string error;
    EXPECT_FALSE(decodeUapiGetAnswer(c.answer, &state, &error)) << c.answer;
    EXPECT_EQ(error, c.reason) << c.answer;
  }
}

// An errno reported by the device, even a negative one, is a decoded answer; nullopt means that
// the text itself was not a complete answer.
TEST(UapiCodec, SetAnswer) {
  EXPECT_EQ(decodeUapiSetAnswer("errno=0\n\n"), 0);
  EXPECT_EQ(decodeUapiSetAnswer("errno=-22\n\n"), -22);
  EXPECT_EQ(decodeUapiSetAnswer("errno=0\n"), std::nullopt);
  EXPECT_EQ(decodeUapiSetAnswer("errno=\n\n"), std::nullopt);
  EXPECT_EQ(decodeUapiSetAnswer(""), std::nullopt);
}

TEST(WipedText, WipeAndClearZeroesTheKeptStorage) {
  WipedText text("private_key=" + repeat("7f", 32) + "\n");
  // Pointer and capacity are taken before the wipe, so the loop inspects the same storage to its
  // full capacity, not just the now empty text.
  const char* storage = text.data();
  const std::size_t capacity = text.capacity();
  text.wipeAndClear();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), storage);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(storage[i], '\0') << i;

  // A moved-from text must be usable again.
  WipedText moved(std::move(text));
  text.append("again");
  EXPECT_EQ(text.view(), "again");
}

}  // namespace
}  // namespace platform
