// Targets, bypass requests and results of node latency rounds.
#pragma once

#include <QString>

#include <map>
#include <set>
#include <string>

namespace connection {

enum class NodeProbeProtocol { udp, tcp, unsupported };

struct NodeLatencyTarget {
  std::string key;  // unique within a round
  QString host;     // numeric IPv4 only
  int port = 0;
  NodeProbeProtocol protocol = NodeProbeProtocol::udp;
  std::string nodeId;  // grouping key of pooled rounds
};

struct NodeLatencyBypass {
  QString tunnelAddress;  // the tunnel's own address; its adapter is never chosen
};

struct NodeLatencyRound {
  std::map<std::string, int> latencies;
  std::set<std::string> probed;
  std::set<std::string> unsupported;
  std::set<std::string> inconclusive;
  bool bypassUnavailable = false;
};

}  // namespace connection
