#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// IPv4 address in network byte order.
using Ipv4Bytes = std::array<std::uint8_t, 4>;

// Every operation returns 0 or a positive errno value; these are the ones callers act on.
bool isNotFoundError(int err);       // the object (link, address, route) does not exist
bool isAlreadyExistsError(int err);  // the object is already there

enum class LinkType {
  Other,     // ethernet, wireless, veth, bridge, ...
  Loopback,  // software loopback
  Tunnel,    // TUN, WireGuard and IP-in-IP style tunnels
  Virtual,   // dummy and similar links that carry no real traffic
};

struct LinkInfo {
  unsigned index = 0;
  std::string name;
  std::string kind;  // the link driver's kind ("tun", "veth", ...), empty when the kernel names none
  LinkType type = LinkType::Other;
  unsigned mtu = 0;
  bool adminUp = false;
  bool operUp = false;  // up and running (carrier present, or a link without carrier state)
};

// The IPv4 side of one link. Linux has no interface metric: it is always 0 and the
// route priority carries the whole metric.
struct Ipv4InterfaceInfo {
  unsigned mtu = 0;
  unsigned metric = 0;
  bool connected = false;
  bool forwarding = false;
};

struct AddressRow {
  unsigned ifIndex = 0;
  Ipv4Bytes address{};
  std::uint8_t prefixLength = 32;

  friend bool operator==(const AddressRow&, const AddressRow&) = default;
};

// A unicast route of the main table. `nextHop` 0.0.0.0 means on-link; `metric` is the priority.
struct RouteRow {
  unsigned ifIndex = 0;
  Ipv4Bytes destination{};
  std::uint8_t prefixLength = 0;
  Ipv4Bytes nextHop{};
  std::uint32_t metric = 0;

  friend bool operator==(const RouteRow&, const RouteRow&) = default;
};

// Byte counters of one link (64-bit, as the kernel keeps them).
struct LinkStatistics {
  unsigned index = 0;
  std::string name;
  std::string kind;
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;
};

// Kinds of change a subscription reports.
enum ChangeKind : unsigned {
  kRouteChanges = 1u << 0,      // IPv4 routes
  kInterfaceChanges = 1u << 1,  // links and IPv4 addresses
};

// A live change subscription; destroying it stops the delivery and waits until
// no callback runs any more.
class ChangeSubscription {
 public:
  virtual ~ChangeSubscription() = default;
};

// The operating system's IPv4 interface, address and route configuration, as the
// tunnel service needs it. Every call acts in the network namespace of the calling
// thread. Implementations are safe to call from several threads.
class NetLayer {
 public:
  virtual ~NetLayer() = default;

  virtual int getLink(unsigned ifIndex, LinkInfo* out) = 0;
  virtual int listLinks(std::vector<LinkInfo>* out) = 0;

  virtual int getIpv4Interface(unsigned ifIndex, Ipv4InterfaceInfo* out) = 0;
  virtual int setMtu(unsigned ifIndex, unsigned mtu) = 0;
  virtual int setLinkUp(unsigned ifIndex) = 0;  // administratively up

  // IPv6 on a link: reading fails when the link has no IPv6 (disabled or MTU too small);
  // writing sets the IPv6 MTU and switches off router discovery, autoconfiguration and
  // duplicate address detection.
  virtual int getIpv6Interface(unsigned ifIndex) = 0;
  virtual int setIpv6Interface(unsigned ifIndex, unsigned mtu) = 0;

  virtual int listAddresses(std::vector<AddressRow>* out) = 0;
  virtual int addAddress(const AddressRow& row) = 0;  // EEXIST when the link already has it
  virtual int deleteAddress(const AddressRow& row) = 0;

  // Unicast IPv4 routes of the main table, in the kernel's table order.
  virtual int listRoutes(std::vector<RouteRow>* out) = 0;
  // EEXIST when a route with the same link, destination, prefix, next hop and metric
  // exists (whoever made it); routes that differ in link or next hop live side by side.
  virtual int addRoute(const RouteRow& row) = 0;
  // Removes a route that this layer added; routes made by others are not found.
  virtual int deleteRoute(const RouteRow& row) = 0;

  // A route of the main table that answers every packet to its destination with
  // "no route to host"; only `destination`, `prefixLength` and `metric` count. A
  // unicast route to the same destination with a lower metric wins over it while
  // it exists. Not listed by `listRoutes`. EEXIST when a route with that
  // destination, prefix and metric exists.
  virtual int addUnreachableRoute(const RouteRow& row) = 0;
  // Removes an unreachable route that this layer added.
  virtual int deleteUnreachableRoute(const RouteRow& row) = 0;
  // Routes and addresses that carry the service's mark, whichever run made them;
  // what a crashed run left behind is found this way.
  virtual int listServiceRoutes(std::vector<RouteRow>* out) {
    out->clear();
    return EOPNOTSUPP;
  }
  virtual int listServiceAddresses(std::vector<AddressRow>* out) {
    out->clear();
    return EOPNOTSUPP;
  }
  // The unreachable routes among them (only destination, prefix and metric are set).
  virtual int listServiceUnreachableRoutes(std::vector<RouteRow>* out) {
    out->clear();
    return EOPNOTSUPP;
  }

  // Every link with its byte counters, in one listing.
  virtual int listLinkStatistics(std::vector<LinkStatistics>* out) {
    out->clear();
    return EOPNOTSUPP;
  }
  // The link the kernel sends packets for `address` (IPv4 or IPv6 text) through.
  virtual int routeLinkFor(const std::string& address, unsigned* ifIndex) {
    (void)address;
    *ifIndex = 0;
    return EOPNOTSUPP;
  }

  // Forgets the IPv4 neighbours (ARP entries) the kernel learned, on every link;
  // permanent entries stay. 0, or the first failure (the others are still tried).
  virtual int flushNeighbours() { return EOPNOTSUPP; }

  // Calls `onChange` (on a thread of the subscription) after each change of the given
  // kinds. Returns null and sets `*err` when the subscription cannot be made.
  virtual std::unique_ptr<ChangeSubscription> subscribe(unsigned kinds, std::function<void()> onChange,
                                                        int* err) = 0;
};

// The rtnetlink implementation.
std::shared_ptr<NetLayer> makeNetlinkLayer();

}  // namespace platform
