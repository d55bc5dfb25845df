/*
 * Reads and changes links, addresses, routes and neighbours through rtnetlink, with some
 * per-interface settings going through sysctl. A netlink operation fills a Request, hands it to a
 * NetlinkSocket opened for that call and, for reads, turns the answers into rows inside the
 * transact callback. No state is kept between calls, so results reflect the kernel at that moment.
 * Routes and addresses added here carry a protocol mark, which the listings of service rows filter
 * on and route removal requires.
 */
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/netlink/interface_sysctl.h"
#include "platform/netlink/net_layer.h"
#include "platform/netlink/netlink_change_subscription.h"
#include "platform/netlink/netlink_socket.h"

namespace platform {

// The kernel words absence differently by object: ESRCH for a missing route, EADDRNOTAVAIL for a
// missing address, ENODEV for a missing link.
bool isNotFoundError(int err) {
  return err == ENOENT || err == ENODEV || err == ESRCH || err == EADDRNOTAVAIL || err == ENXIO;
}

bool isAlreadyExistsError(int err) { return err == EEXIST; }

namespace {

// Calls `visit` for each attribute after the fixed header of `message`.
template <typename Visit>
void forEachAttribute(const nlmsghdr* message, size_t headerSize, Visit visit) {
  // libmnl takes a plain function pointer, so the lambda captures nothing and reaches `visit`
  // through the data pointer. Pointing at a local is enough because the parse finishes before this
  // returns.
  mnl_attr_parse(
      message, unsigned(headerSize),
      [](const nlattr* attr, void* data) {
        (*static_cast<Visit*>(data))(attr);
        return int(MNL_CB_OK);
      },
      &visit);
}

template <typename Visit>
void forEachNestedAttribute(const nlattr* parent, Visit visit) {
  mnl_attr_parse_nested(
      parent,
      [](const nlattr* attr, void* data) {
        (*static_cast<Visit*>(data))(attr);
        return int(MNL_CB_OK);
      },
      &visit);
}

// The hardware type is tested before the kind, so loopback wins whatever its kind. The kind
// catches what the type misses: a tap device has the Ethernet type but the kind "tun", and counts
// as a Tunnel. A dummy link also has the Ethernet type and becomes Virtual through its kind; a
// physical card, with no kind, ends as Other.
LinkType classifyLink(unsigned short arpType, const std::string& kind) {
  if (arpType == ARPHRD_LOOPBACK) return LinkType::Loopback;
  if (arpType == ARPHRD_NONE || arpType == ARPHRD_TUNNEL || arpType == ARPHRD_TUNNEL6 ||
      arpType == ARPHRD_IPGRE || arpType == ARPHRD_SIT || kind == "tun" || kind == "wireguard" ||
      kind == "ipip" || kind == "gre" || kind == "vti")
    return LinkType::Tunnel;
  if (kind == "dummy") return LinkType::Virtual;
  return LinkType::Other;
}

LinkInfo parseLink(const nlmsghdr* message) {
  auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  LinkInfo link;
  link.index = unsigned(info->ifi_index);
  link.adminUp = info->ifi_flags & IFF_UP;
  // IFF_UP is the administrator's setting; IFF_RUNNING adds that the link can carry traffic. A
  // port set up with its cable out is adminUp but not operUp.
  link.operUp = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
  forEachAttribute(message, sizeof(ifinfomsg), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      // A name or MTU that is missing or fails validation leaves the field at its initial value.
      case IFLA_IFNAME:
        if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) link.name = mnl_attr_get_str(attr);
        break;
      case IFLA_MTU:
        if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) link.mtu = mnl_attr_get_u32(attr);
        break;
      case IFLA_LINKINFO: {
        forEachNestedAttribute(attr, [&](const nlattr* nested) {
          if (mnl_attr_get_type(nested) == IFLA_INFO_KIND && mnl_attr_validate(nested, MNL_TYPE_STRING) >= 0)
            link.kind = mnl_attr_get_str(nested);
        });
        break;
      }
      default:
        break;
    }
  });
  // Must follow the walk, since the kind is known only after IFLA_LINKINFO has been read.
  link.type = classifyLink(info->ifi_type, link.kind);
  return link;
}

Ipv4Bytes readIpv4(const nlattr* attr) {
  Ipv4Bytes bytes{};
  if (mnl_attr_get_payload_len(attr) >= 4) std::memcpy(bytes.data(), mnl_attr_get_payload(attr), 4);
  return bytes;
}

// For a next hop, zero stands for no gateway: the destination is directly on the link.
bool isZero(const Ipv4Bytes& bytes) { return bytes == Ipv4Bytes{}; }

// Marks the routes and addresses the service makes, so that removing one never hits
// a route somebody else made with the same destination, link and next hop, and so
// that a later run finds what a crashed one left.
constexpr unsigned char kServiceRouteProtocol = 158;

// One rtnetlink request built in its own buffer: the netlink header, then the
// family header `Header` (zeroed), then whatever attributes the caller adds.
template <typename Header>
struct Request {
  // mnl_nlmsg_put_header starts nlmsg_len at the bare header, and each later put grows it.
  // mnl_attr_put checks no bounds, so the attributes added must fit the buffer; here they are a
  // few small values.
  Request(int type, int flags) : buffer(MNL_SOCKET_BUFFER_SIZE) {
    message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = uint16_t(type);
    message->nlmsg_flags = uint16_t(flags);
    header = static_cast<Header*>(mnl_nlmsg_put_extra_header(message, sizeof(Header)));
  }
  // `message` and `header` point into `buffer`, and a copy would keep pointing into the
  // original's.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::vector<char> buffer;  // the size is the page size, known only at run time
  nlmsghdr* message;
  Header* header;
};

class NetlinkLayer final : public NetLayer {
 public:
  int getLink(unsigned ifIndex, LinkInfo* out) override {
    NetlinkSocket socket;
    // A request for one link is not a dump, so NLM_F_ACK supplies the closing message that
    // transact waits for.
    Request<ifinfomsg> request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK);
    auto* info = request.header;
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = int(ifIndex);
    bool found = false;
    int err = socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type != RTM_NEWLINK) return;
      *out = parseLink(message);
      found = true;
    });
    if (err) return err;
    return found ? 0 : ENODEV;
  }

  int listLinks(std::vector<LinkInfo>* out) override {
    // An error midway leaves the rows received so far in `out`.
    out->clear();
    NetlinkSocket socket;
    Request<ifinfomsg> request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
    auto* info = request.header;
    info->ifi_family = AF_UNSPEC;
    return socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type == RTM_NEWLINK) out->push_back(parseLink(message));
    });
  }

  int listLinkStatistics(std::vector<LinkStatistics>* out) override {
    out->clear();
    NetlinkSocket socket;
    Request<ifinfomsg> request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
    request.header->ifi_family = AF_UNSPEC;
    return socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type != RTM_NEWLINK) return;
      LinkInfo link = parseLink(message);
      LinkStatistics row;
      row.index = link.index;
      row.name = link.name;
      row.kind = link.kind;
      forEachAttribute(message, sizeof(ifinfomsg), [&](const nlattr* attr) {
        // A longer structure from a newer kernel is accepted and its extra tail ignored.
        if (mnl_attr_get_type(attr) != IFLA_STATS64 || mnl_attr_get_payload_len(attr) < sizeof(rtnl_link_stats64))
          return;
        rtnl_link_stats64 stats;
        // Copied because attributes are aligned to four bytes and the counters are 64 bits wide.
        std::memcpy(&stats, mnl_attr_get_payload(attr), sizeof(stats));
        row.receivedBytes = stats.rx_bytes;
        row.sentBytes = stats.tx_bytes;
      });
      out->push_back(std::move(row));
    });
  }

  // Asks the kernel to resolve the route for one address rather than searching a dump, so its
  // policy rules and metrics apply. IPv4 text is tried first, then IPv6; anything else is EINVAL,
  // host names included.
  int routeLinkFor(const std::string& address, unsigned* ifIndex) override {
    *ifIndex = 0;
    unsigned char bytes[16];
    int family = AF_INET;
    std::size_t length = 4;
    if (inet_pton(AF_INET, address.c_str(), bytes) != 1) {
      if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return EINVAL;
      family = AF_INET6;
      length = 16;
    }
    NetlinkSocket socket;
    Request<rtmsg> request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK);
    request.header->rtm_family = static_cast<unsigned char>(family);
    // A full-length prefix names a single host: 4 * 8 = 32 for IPv4, 16 * 8 = 128 for IPv6.
    request.header->rtm_dst_len = static_cast<unsigned char>(length * 8);
    mnl_attr_put(request.message, RTA_DST, length, bytes);
    int err = socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type != RTM_NEWROUTE) return;
      forEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == RTA_OIF && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0)
          *ifIndex = mnl_attr_get_u32(attr);
      });
    });
    if (err) return err;
    return *ifIndex != 0 ? 0 : ENETUNREACH;
  }

  int flushNeighbours() override {
    struct Entry {
      int ifIndex;
      Ipv4Bytes address;
    };
    // Collected first and deleted afterwards, so the table is not changed by this call while its
    // dump is being read.
    std::vector<Entry> learned;
    {
      NetlinkSocket socket;
      Request<ndmsg> request(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
      request.header->ndm_family = AF_INET;
      int err = socket.transact(request.message, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWNEIGH) return;
        auto* entry = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(message));
        // What an administrator set, and links without address resolution, stay.
        if (entry->ndm_family != AF_INET || (entry->ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0) return;
        forEachAttribute(message, sizeof(ndmsg), [&](const nlattr* attr) {
          if (mnl_attr_get_type(attr) == NDA_DST && mnl_attr_get_payload_len(attr) >= 4)
            learned.push_back(Entry{entry->ndm_ifindex, readIpv4(attr)});
        });
      });
      if (err) return err;
    }
    int first = 0;
    NetlinkSocket socket;
    // One failure does not stop the rest; the first real error is returned at the end.
    for (const Entry& entry : learned) {
      Request<ndmsg> request(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK);
      request.header->ndm_family = AF_INET;
      request.header->ndm_ifindex = entry.ifIndex;
      mnl_attr_put(request.message, NDA_DST, entry.address.size(), entry.address.data());
      int err = socket.transact(request.message);
      // Gone meanwhile (the kernel forgets entries on its own) is what was wanted.
      if (err && !isNotFoundError(err) && first == 0) first = err;
    }
    return first;
  }

  int getIpv4Interface(unsigned ifIndex, Ipv4InterfaceInfo* out) override {
    LinkInfo link;
    if (int err = getLink(ifIndex, &link)) return err;
    out->mtu = link.mtu;
    out->metric = 0;
    out->connected = link.operUp;
    out->forwarding = false;
    std::string value;
    // Forwarding is best effort: a rejected name or failed read leaves it false and the call still
    // returns 0. The name becomes part of a path, hence the check.
    if (isSafeLinkName(link.name) && readSysctl("ipv4/conf/" + link.name + "/forwarding", &value) == 0)
      out->forwarding = value == "1";
    return 0;
  }

  int setMtu(unsigned ifIndex, unsigned mtu) override {
    NetlinkSocket socket;
    // RTM_NEWLINK without NLM_F_CREATE changes an existing link. The flags and change mask stay
    // zero, so the up state is not touched.
    Request<ifinfomsg> request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
    auto* info = request.header;
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = int(ifIndex);
    mnl_attr_put_u32(request.message, IFLA_MTU, mtu);
    return socket.transact(request.message);
  }

  int setLinkUp(unsigned ifIndex) override {
    NetlinkSocket socket;
    Request<ifinfomsg> request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
    auto* info = request.header;
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = int(ifIndex);
    info->ifi_flags = IFF_UP;
    // The change mask limits the request to IFF_UP, leaving the other flags as they are.
    info->ifi_change = IFF_UP;
    return socket.transact(request.message);
  }

  int getIpv6Interface(unsigned ifIndex) override {
    std::string name;
    if (int err = linkName(ifIndex, &name)) return err;
    std::string disabled;
    int err = readSysctl("ipv6/conf/" + name + "/disable_ipv6", &disabled);
    // No such entry means the link has no IPv6 settings at all, reported like IPv6 switched off.
    if (err == ENOENT) return EAFNOSUPPORT;
    if (err) return err;
    return disabled == "0" ? 0 : EAFNOSUPPORT;
  }

  int setIpv6Interface(unsigned ifIndex, unsigned mtu) override {
    std::string name;
    if (int err = linkName(ifIndex, &name)) return err;
    const std::string base = "ipv6/conf/" + name + "/";
    int first = 0;
    // Later settings are still tried after a failure and the first error is kept, so a nonzero
    // result can mean that some were written.
    auto write = [&](const char* key, const std::string& value) {
      int err = writeSysctl(base + key, value);
      if (err && !first) first = err;
    };
    write("mtu", std::to_string(mtu));
    // Together these stop the link from configuring itself from router advertisements; zero
    // dad_transmits skips duplicate address detection.
    write("accept_ra", "0");
    write("router_solicitations", "0");
    write("autoconf", "0");
    write("dad_transmits", "0");
    return first;
  }

  int listAddresses(std::vector<AddressRow>* out) override { return dumpAddresses(out, false); }

  int addAddress(const AddressRow& row) override {
    // NLM_F_EXCL makes an address already on the link come back as EEXIST.
    return changeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, row);
  }

  int deleteAddress(const AddressRow& row) override { return changeAddress(RTM_DELADDR, 0, row); }

  int listRoutes(std::vector<RouteRow>* out) override { return dumpRoutes(out, false); }

  int listServiceRoutes(std::vector<RouteRow>* out) override { return dumpRoutes(out, true); }

  int listServiceAddresses(std::vector<AddressRow>* out) override { return dumpAddresses(out, true); }

  // A route counts as existing when one with the same link, destination, next hop and
  // metric is there, whoever made it. Otherwise ours goes in front of any route that
  // differs only in link or next hop, so it takes over at once.
  int addRoute(const RouteRow& row) override {
    // Usually nothing has that destination and metric: one request, no table dump
    // (a tunnel may bring tens of thousands of routes).
    int err = changeRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, row);
    if (err != EEXIST) return err;
    std::vector<RouteRow> routes;
    if (int listErr = listRoutes(&routes)) return listErr;
    for (const auto& existing : routes)
      if (existing == row) return EEXIST;
    return changeRoute(RTM_NEWROUTE, NLM_F_CREATE, row);
  }

  // Removes only a route this layer made (it carries the service's protocol mark).
  int deleteRoute(const RouteRow& row) override { return changeRoute(RTM_DELROUTE, 0, row); }

  // Exclusive with no second attempt: a route with this destination and metric, even a unicast
  // one, gives EEXIST.
  int addUnreachableRoute(const RouteRow& row) override {
    return changeUnreachableRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, row);
  }

  int deleteUnreachableRoute(const RouteRow& row) override { return changeUnreachableRoute(RTM_DELROUTE, 0, row); }

  int listServiceUnreachableRoutes(std::vector<RouteRow>* out) override {
    return dumpRoutes(out, true, RTN_UNREACHABLE);
  }

  std::unique_ptr<ChangeSubscription> subscribe(unsigned kinds, std::function<void()> onChange, int* err) override {
    return openChangeSubscription(kinds, std::move(onChange), err);
  }

 private:
  // Unicast rows need a link; unreachable rows have none.
  int dumpRoutes(std::vector<RouteRow>* out, bool serviceOnly, unsigned char type = RTN_UNICAST) {
    out->clear();
    NetlinkSocket socket;
    Request<rtmsg> request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
    auto* route = request.header;
    route->rtm_family = AF_INET;
    return socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type != RTM_NEWROUTE) return;
      auto* header = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
      if (header->rtm_family != AF_INET || header->rtm_type != type) return;
      if (serviceOnly && header->rtm_protocol != kServiceRouteProtocol) return;
      // rtm_table has only eight bits; RTA_TABLE, when present, holds the full number. The table
      // filter waits until the walk is over, or a route of table 1000 would be judged by the short
      // field.
      unsigned table = header->rtm_table;
      RouteRow row;
      row.prefixLength = header->rtm_dst_len;
      bool haveInterface = false;
      forEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
        switch (mnl_attr_get_type(attr)) {
          case RTA_TABLE:
            if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) table = mnl_attr_get_u32(attr);
            break;
          // A default route carries no RTA_DST; its prefix length of 0 identifies it.
          case RTA_DST:
            row.destination = readIpv4(attr);
            break;
          case RTA_GATEWAY:
            row.nextHop = readIpv4(attr);
            break;
          case RTA_OIF:
            if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
              row.ifIndex = mnl_attr_get_u32(attr);
              haveInterface = true;
            }
            break;
          case RTA_PRIORITY:
            if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) row.metric = mnl_attr_get_u32(attr);
            break;
          default:
            break;
        }
      });
      // Unicast routes without RTA_OIF, such as multipath ones that list their links in a nested
      // attribute, are left out.
      if (table == RT_TABLE_MAIN && (haveInterface || type != RTN_UNICAST)) out->push_back(row);
    });
  }

  int dumpAddresses(std::vector<AddressRow>* out, bool serviceOnly) {
    out->clear();
    NetlinkSocket socket;
    Request<ifaddrmsg> request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
    auto* info = request.header;
    info->ifa_family = AF_INET;
    return socket.transact(request.message, [&](const nlmsghdr* message) {
      if (message->nlmsg_type != RTM_NEWADDR) return;
      auto* address = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
      if (address->ifa_family != AF_INET) return;
      AddressRow row;
      row.ifIndex = address->ifa_index;
      row.prefixLength = address->ifa_prefixlen;
      bool haveLocal = false;
      unsigned char protocol = 0;
      forEachAttribute(message, sizeof(ifaddrmsg), [&](const nlattr* attr) {
        if (mnl_attr_get_type(attr) == IFA_LOCAL) {
          row.address = readIpv4(attr);
          haveLocal = true;
        } else if (mnl_attr_get_type(attr) == IFA_ADDRESS && !haveLocal) {
          row.address = readIpv4(attr);
        } else if (mnl_attr_get_type(attr) == IFA_PROTO && mnl_attr_validate(attr, MNL_TYPE_U8) >= 0) {
          protocol = mnl_attr_get_u8(attr);
        }
      });
      // Without IFA_PROTO the protocol stays 0, so the address is not listed as the service's.
      if (!serviceOnly || protocol == kServiceRouteProtocol) out->push_back(row);
    });
  }

  int linkName(unsigned ifIndex, std::string* name) {
    LinkInfo link;
    if (int err = getLink(ifIndex, &link)) return err;
    if (!isSafeLinkName(link.name)) return EINVAL;
    *name = link.name;
    return 0;
  }

  int changeAddress(int type, int extraFlags, const AddressRow& row) {
    NetlinkSocket socket;
    Request<ifaddrmsg> request(type, NLM_F_REQUEST | NLM_F_ACK | extraFlags);
    auto* address = request.header;
    address->ifa_family = AF_INET;
    address->ifa_prefixlen = row.prefixLength;
    address->ifa_flags = IFA_F_PERMANENT;
    address->ifa_scope = RT_SCOPE_UNIVERSE;
    address->ifa_index = row.ifIndex;
    // Both set to the same value means no peer address. Removal matches on address, prefix and
    // link, not on the mark, so callers must pass only addresses they own.
    mnl_attr_put(request.message, IFA_LOCAL, 4, row.address.data());
    mnl_attr_put(request.message, IFA_ADDRESS, 4, row.address.data());
    // Kernels before 6.3 ignore the mark; their addresses go with the tunnel device anyway.
    if (type == RTM_NEWADDR) mnl_attr_put_u8(request.message, IFA_PROTO, kServiceRouteProtocol);
    return socket.transact(request.message);
  }

  int changeRoute(int type, int extraFlags, const RouteRow& row) {
    NetlinkSocket socket;
    Request<rtmsg> request(type, NLM_F_REQUEST | NLM_F_ACK | extraFlags);
    auto* route = request.header;
    route->rtm_family = AF_INET;
    route->rtm_dst_len = row.prefixLength;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_protocol = kServiceRouteProtocol;
    if (type == RTM_NEWROUTE) {
      // A gateway has to be reached over a link, so a route through one takes the wider universe
      // scope and a direct one the link scope.
      route->rtm_scope = isZero(row.nextHop) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
      route->rtm_type = RTN_UNICAST;
    } else {
      // For removal RT_SCOPE_NOWHERE matches any scope and the zero route type any type; the
      // protocol mark still has to match.
      route->rtm_scope = RT_SCOPE_NOWHERE;
    }
    mnl_attr_put(request.message, RTA_DST, 4, row.destination.data());
    mnl_attr_put_u32(request.message, RTA_OIF, row.ifIndex);
    if (!isZero(row.nextHop)) mnl_attr_put(request.message, RTA_GATEWAY, 4, row.nextHop.data());
    mnl_attr_put_u32(request.message, RTA_PRIORITY, row.metric);
    return socket.transact(request.message);
  }

  // No link and no next hop; it carries the service's protocol mark like the others.
  int changeUnreachableRoute(int type, int extraFlags, const RouteRow& row) {
    NetlinkSocket socket;
    Request<rtmsg> request(type, NLM_F_REQUEST | NLM_F_ACK | extraFlags);
    auto* route = request.header;
    route->rtm_family = AF_INET;
    route->rtm_dst_len = row.prefixLength;
    route->rtm_table = RT_TABLE_MAIN;
    route->rtm_protocol = kServiceRouteProtocol;
    // Set for removal too, so a unicast route with the same destination and metric is not taken
    // instead.
    route->rtm_type = RTN_UNREACHABLE;
    route->rtm_scope = type == RTM_NEWROUTE ? RT_SCOPE_UNIVERSE : RT_SCOPE_NOWHERE;
    mnl_attr_put(request.message, RTA_DST, 4, row.destination.data());
    mnl_attr_put_u32(request.message, RTA_PRIORITY, row.metric);
    return socket.transact(request.message);
  }
};

}  // namespace

std::shared_ptr<NetLayer> makeNetlinkLayer() { return std::make_shared<NetlinkLayer>(); }

}  // namespace platform
