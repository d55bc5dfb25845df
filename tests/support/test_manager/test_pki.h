#pragma once

// Certificates for the test manager, made with OpenSSL when first asked for: a test
// CA that clients are given as their roots, a server certificate it signed for the
// dotted test host name and the loopback addresses 127.0.0.1 to 127.0.0.8, and the
// same server certificate signed by a second CA that no client trusts.

#include <string>

namespace testmanager {

struct ServerIdentity {
  std::string certificateChainPem;
  std::string privateKeyPem;
};

struct TestPki {
  std::string hostName;  // the dotted name in the server certificates
  std::string rootsPem;  // the test CA; inject this into clients
  ServerIdentity trusted;
  ServerIdentity untrusted;  // signed by a CA that is not in rootsPem
  std::string untrustedRootsPem;
};

// Made once per process; empty PEM texts when OpenSSL failed (tests then fail loudly).
const TestPki& testPki();

}  // namespace testmanager
