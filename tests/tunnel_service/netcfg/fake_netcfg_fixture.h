/*
 * Provides the common base for the configurator tests: a small fake machine, a fake resolver and a
 * log recorder. SetUp fills the machine, and makeConfigurator hands the same fakes to every
 * configurator, so a later one sees what an earlier one left.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/fake_dns_backend.h"
#include "tests/support/fake_net_layer.h"
#include "tests/support/net_rows.h"
#include "tests/support/recording_log_sink.h"
#include "tunnel_service/netcfg/network_configurator.h"

namespace tunnelsvc::test {

using testsupport::ip;
using testsupport::route;

// A machine with loopback (1), an ethernet link eth0 (2, 192.168.1.10/24, default
// route via 192.168.1.1 metric 100) and the tunnel orbtun0 (10).
class FakeNetcfgTest : public ::testing::Test {
 protected:
  static constexpr unsigned kLo = 1;
  static constexpr unsigned kEth = 2;
  static constexpr unsigned kTunnel = 10;

  void SetUp() override {
    net->addLink(kLo, "lo", 65536, platform::LinkType::Loopback);
    net->putAddress(kLo, ip(127, 0, 0, 1), 8);
    net->addLink(kEth, "eth0", 1500);
    net->putAddress(kEth, ip(192, 168, 1, 10), 24);
    net->putRoute(route(kEth, ip(0, 0, 0, 0), 0, ip(192, 168, 1, 1), 100));
    net->putRoute(route(kEth, ip(192, 168, 1, 0), 24, ip(0, 0, 0, 0), 100));
    net->addLink(kTunnel, "orbtun0", 1500, platform::LinkType::Tunnel, "tun");
  }

  std::unique_ptr<NetworkConfigurator> makeConfigurator() {
    // The configurator writes into the fixture's log, so it has to be gone before the fixture is.
    // A local variable in the test body meets this.
    return std::make_unique<NetworkConfigurator>(log.sink(), backends());
  }
  NetcfgBackends backends() { return NetcfgBackends{net, dns}; }

  static NetworkSettings settings() {
    NetworkSettings s;
    s.clientIp = "10.8.0.2";
    s.prefixLength = 32;
    s.serviceIp = "10.8.0.1";
    // Together with host routes for the service address and the DNS server, this gives four routes
    // on the tunnel.
    s.routes = {{"10.8.0.0", 24}, {"172.16.0.0", 12}};
    s.dnsServers = {"10.8.0.53"};
    s.mtu = 1420;
    return s;
  }

  std::vector<platform::RouteRow> routesOn(unsigned ifIndex) {
    std::vector<platform::RouteRow> out;
    for (const auto& r : net->routes())
      if (r.ifIndex == ifIndex) out.push_back(r);
    return out;
  }

  std::shared_ptr<testsupport::FakeNetLayer> net = std::make_shared<testsupport::FakeNetLayer>();
  std::shared_ptr<testsupport::FakeDnsBackend> dns = std::make_shared<testsupport::FakeDnsBackend>();
  testsupport::RecordingLogSink log;
};

}  // namespace tunnelsvc::test
