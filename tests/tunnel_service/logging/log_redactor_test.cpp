#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_service/logging/log_redactor.h"

namespace tunnelsvc {
namespace {

// A 32-byte key in Base64 (44 characters, one '=').
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

struct Case {
  std::string input;
  std::string expected;
};

TEST(LogRedactor, PassesAndTheirOrder) {
  const std::vector<Case> cases = {
      // 1: PEM private-key blocks
      {"key -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE KEY----- tail",
       "key <private-key> tail"},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----MIIF-----END ENCRYPTED PRIVATE KEY-----",
       "<private-key>"},
      {"pem -----BEGIN RSA PRIVATE KEY-----MIIEow and the rest", "pem <private-key>"},
      {"-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----"},
      {"-----BEGIN PUBLIC KEY-----MCow", "-----BEGIN PUBLIC KEY-----MCow"},
      {"-----BEGIN private key-----x", "-----BEGIN private key-----x"},
      // 2: private-key fields
      {"wgPrivateKey=abc|next=1", "wgPrivateKey=<hidden>|next=1"},
      {"{\"wgPrivateKey\": \"c2VjcmV0\"}", "{\"wgPrivateKey=<hidden>\"}"},
      {"SSH_PRIVATE_KEY = 'abc', more", "SSH_PRIVATE_KEY=<hidden>', more"},
      {"ssh_private_key: ", "ssh_private_key: "},
      {"wgPrivateKey=", "wgPrivateKey="},
      {"myPrivateKeyFile=x", "myPrivateKeyFile=x"},
      // 3: Ed25519 keys in PKCS#8 form, anywhere
      {"seed MC4CAQAwBQYDK2VwBCIEIGx1Y2t5c2VlZA== end", "seed <key> end"},
      {"xMC4CAQAwBQYDK2VwBCIEIab+/c=,y", "x<key>,y"},
      // 4: sensitive fields
      {"host: node-a, port 443", "host=<hidden>, port 443"},
      {"Endpoint \t=\t 1.2.3.4:51820 ok", "Endpoint=<hidden> ok"},
      {"ids=1,2 id=3;pid:9|x", "ids=<hidden>,2 id=<hidden>;pid=<hidden>|x"},
      {"ipAddress=10.0.0.1", "ipAddress=<hidden>"},
      {"password:\tsecret1;x", "password=<hidden>;x"},
      {"hostname=a", "hostname=a"},
      {"vhost=a", "vhost=a"},
      {"token=,x", "token=,x"},
      {"\"accessToken\": \"abc\"", "\"accessToken\": \"abc\""},
      // 5: port fields
      {"Port=5000", "Port=<value>"},
      {"udpProbePort: 40000;", "udpProbePort=<value>;"},
      {"endpointPort=5000", "endpointPort=5000"},
      // 6: peer lists
      {"peer(a, b) done", "peer(<hidden>) done"},
      {"wgpeer(a)b)", "wgpeer(<hidden>)b)"},
      {"peer() x", "peer(<hidden>) x"},
      {"Peer(a)", "Peer(a)"},
      {"open peer(a", "open peer(a"},
      {"ends with peer(", "ends with peer("},
      // 7: Base64 keys of 32 bytes
      {"key " + kKey + " next", "key <key> next"},
      {"(" + kKey + ")", "(<key>)"},
      {"+" + kKey.substr(1), "+" + kKey.substr(1)},
      {kKey.substr(0, 43), kKey.substr(0, 43)},
      // 8: JSON web tokens
      {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-nature_x tail", "auth <jwt> tail"},
      {"eyJ.a.b", "eyJ.a.b"},
      {"xeyJa.b.c", "xeyJa.b.c"},
      {"eyJa.b", "eyJa.b"},
      // 9: IPv4 addresses
      {"10.0.0.1/24", "<ip>"},
      {"10.0.0.1/24x", "<ip>/24x"},
      {"10.0.0.1/123", "<ip>/123"},
      {"10.0.0.1x", "10.0.0.1x"},
      {"1.2.3.4.5", "<ip>.5"},
      {"v1.2.3.4", "v1.2.3.4"},
      {"1234.5.6.7.8", "1234.<ip>"},
      {"gw 192.168.1.1:51820,999.999.999.999", "gw <ip>:51820,<ip>"},
      {"1.2.3", "1.2.3"},
      // 10: bracketed IPv6 addresses
      {"[fe80::1]", "[<ip>]"},
      {"[fd00::1]:2222 [x] [FE80:0::A]", "[<ip>]:2222 [x] [<ip>]"},
      {"[abc:] [] [ab:cd", "[abc:] [] [ab:cd"},
      {"[[fe80::1]", "[[<ip>]"},
      // Order between passes
      {"-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIGx1Y2t5\n-----END PRIVATE KEY-----",
       "<private-key>"},
      {"wgPrivateKey=" + kKey, "wgPrivateKey=<hidden>"},
      {"publicKey=" + kKey, "publicKey=<hidden>"},
      {"{\"privateKey\": \"abc\", \"x\": 1}", "{\"privateKey=<hidden>, \"x\": 1}"},
      {"endpoint=10.0.0.1:51820", "endpoint=<hidden>"},
      {"dns=10.0.0.53,10.0.0.54", "dns=<hidden>,<ip>"},
      {"allowedIps=10.0.0.0/8, 0.0.0.0/0", "allowedIps=<hidden>, <ip>"},
      {"\"accessToken\":\"eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl\"", "\"accessToken\":\"<jwt>\""},
      {"peer(" + kKey + ") via 10.1.2.3", "peer(<hidden>) via <ip>"},
      {"orchestrator: apply gen=5 endpoint 1.2.3.4:51820 peer(abc) mtu=1280 [fe80::1]",
       "orchestrator: apply gen=5 endpoint <ip>:51820 peer(<hidden>) mtu=1280 [<ip>]"},
      // Nothing to hide
      {"", ""},
      {"state -> connected gen=12", "state -> connected gen=12"},
      {"\xE4\xB8\xAD host=\xE4\xB8\xAD", "\xE4\xB8\xAD host=<hidden>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogRedactor::redact(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(LogRedactor, LongHostileLinesStayFast) {
  // Shapes that make a backtracking matcher quadratic; this must finish at once.
  const std::size_t n = 200000;
  std::string manyPeers;
  std::string manyBrackets(n, '[');
  std::string jwtRun;
  for (std::size_t i = 0; i < n / 5; ++i) {
    manyPeers += "peer(";
    jwtRun += "eyJa-";
  }
  EXPECT_EQ(LogRedactor::redact(manyPeers), manyPeers);
  EXPECT_EQ(LogRedactor::redact(manyBrackets), manyBrackets);
  EXPECT_EQ(LogRedactor::redact(jwtRun), jwtRun);
  const std::string noEnd = "-----BEGIN PRIVATE KEY-----" + std::string(n, '-');
  EXPECT_EQ(LogRedactor::redact(noEnd), "<private-key>");
}

}  // namespace
}  // namespace tunnelsvc
