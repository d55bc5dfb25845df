/*
 * Runs parseManagerAddress over a table of typed addresses and compares result, host and port,
 * then pins the text and numbers of the result enum. It covers what is cut away, what is refused
 * and the limits of ports and name lengths.
 */
#include "app/shared/net/grpc_client/manager_address.h"

#include <gtest/gtest.h>

#include <string>

namespace orbelan::net {
namespace {

using R = GrpcInitErrorType;

// On a refused address the parser must leave the host empty and the port 0, so no half-parsed
// value reaches a caller.
struct Case {
  std::string address;
  R result;
  std::string host;
  int port;
};

TEST(ManagerAddress, ParsesHostsPortsAndAppliesHostRules) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 253 = 63 + 1 + 63 + 1 + 63 + 1 + 61
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // The last label grows from 61 to 62 characters and stays within 63, so the total of 254 is the
  // only reason for refusal.
  const std::string host254 = host253 + "c";
  // Without a colon the port is 7926, but a colon with nothing after it is an error. "443:junk"
  // still gives 443, since text after a second colon is ignored. An address with no host before
  // the path or port counts as empty, whereas "localhost" has a host but no dot and is malformed.
  const Case cases[] = {
      {"manager.example.com", R::success, "manager.example.com", 7926},
      {"manager.example.com:443", R::success, "manager.example.com", 443},
      {"manager.example.com:", R::invalidAddressFormat, "", 0},
      {"manager.example.com:abc", R::invalidAddressFormat, "", 0},
      {"manager.example.com:443:junk", R::success, "manager.example.com", 443},
      {"manager.example.com:0", R::invalidAddressFormat, "", 0},
      {"manager.example.com:1", R::success, "manager.example.com", 1},
      {"manager.example.com:65535", R::success, "manager.example.com", 65535},
      {"manager.example.com:65536", R::invalidAddressFormat, "", 0},
      {"manager.example.com:-1", R::invalidAddressFormat, "", 0},
      {"manager.example.com/path?x=1", R::success, "manager.example.com", 7926},
      {"user@manager.example.com", R::success, "manager.example.com", 7926},
      {"10.0.0.1", R::success, "10.0.0.1", 7926},
      {"10.0.0.1:8443", R::success, "10.0.0.1", 8443},
      {"", R::addressEmpty, "", 0},
      {"/path", R::addressEmpty, "", 0},
      {":443", R::addressEmpty, "", 0},
      {"localhost", R::invalidAddressFormat, "", 0},
      {"[::1]:443", R::invalidAddressFormat, "", 0},
      {"::1", R::invalidAddressFormat, "", 0},
      {"a..b.com", R::invalidAddressFormat, "", 0},
      {".a.com", R::invalidAddressFormat, "", 0},
      {"-a.com", R::invalidAddressFormat, "", 0},
      {"a.com.", R::invalidAddressFormat, "", 0},
      {"a.com-", R::invalidAddressFormat, "", 0},
      {"a.-b.com", R::invalidAddressFormat, "", 0},
      {"a.b-.com", R::invalidAddressFormat, "", 0},
      {"under_score.com", R::invalidAddressFormat, "", 0},
      {"with space.com", R::invalidAddressFormat, "", 0},
      {"b\xC3\xBC" "cher.de", R::invalidAddressFormat, "", 0},
      {label63 + ".com", R::success, label63 + ".com", 7926},
      {label64 + ".com", R::invalidAddressFormat, "", 0},
      {host253, R::success, host253, 7926},
      {host254, R::invalidAddressFormat, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const ManagerAddress parsed = parseManagerAddress(c.address);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
}

TEST(ManagerAddress, EnumPrintsWithTypeName) {
  EXPECT_EQ(toString(R::connectionError), "GrpcInitErrorType.connectionError");
  // The printed text carries the type name, and the numbers are fixed: inserting a value before
  // `success` or `forceUpdate` would fail here.
  EXPECT_EQ(static_cast<int>(R::success), 4);
  EXPECT_EQ(static_cast<int>(R::forceUpdate), 8);
}

}  // namespace
}  // namespace orbelan::net
