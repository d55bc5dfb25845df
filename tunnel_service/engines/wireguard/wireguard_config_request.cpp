/*
 * Writes the text requests that configure a WireGuard adapter and interprets its answers. Each
 * builder wipes the output, then writes device-wide settings if it has them, a peer's public key,
 * and the lines that belong to that peer. Of the two readers, one confirms the peer after a set
 * and the other gathers traffic and handshake figures. Nothing is kept between calls.
 */
#include "tunnel_service/engines/wireguard/wireguard_config_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/wireguard/uapi_codec.h"

namespace tunnelsvc {
namespace {

// Longest line a request holds per allowed IP ("allowed_ip=255.255.255.255/32\n")
// and the fixed part (keys in hex, endpoint, flags) with room to spare.
constexpr std::uint64_t kBytesPerAllowedIp = 30;
constexpr std::uint64_t kFixedBytes = 512;

void setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

}  // namespace

bool buildWireGuardConfigBuffer(const WireGuardDriverConfig& driver, platform::WipedText* out, std::string* error) {
  if (out == nullptr) {
    setError(error, "null output buffer");
    return false;
  }
  if (driver.allowedIps.empty()) {
    setError(error, "allowedIps is empty");
    return false;
  }
  if (driver.endpoint.family != AF_INET) {
    setError(error, "endpoint is not IPv4");
    return false;
  }
  const std::uint64_t count = driver.allowedIps.size();
  // Keeps count * 30 + 512 within 32 bits: (4294967295 - 512) / 30 allows 143165559 entries.
  if (count > (std::numeric_limits<std::uint32_t>::max() - kFixedBytes) / kBytesPerAllowedIp) {
    setError(error, "allowedIps count overflows config buffer");
    return false;
  }
  out->wipeAndClear();
  platform::UapiSetWriter writer(out);
  writer.privateKey(driver.privateKey);
  // No listen_port: the adapter keeps the port it chose, also across updates.
  writer.replacePeers();
  // The public key opens the peer's section; the endpoint, keepalive and allowed IPs apply to the
  // peer named last, so they must follow it.
  writer.peer(driver.peerPublicKey);
  writer.endpoint(driver.endpoint.ipv4);
  writer.persistentKeepalive(driver.persistentKeepalive);
  // Has to precede the allowed IPs, as it empties the peer's list and the lines after it add to
  // it.
  writer.replaceAllowedIps();
  for (const auto& prefix : driver.allowedIps) writer.allowedIpv4(prefix.address, prefix.prefixLength);
  writer.finish();
  return true;
}

void buildWireGuardEndpointRequest(const WireGuardKey& peerPublicKey, const InetSocketAddress& endpoint,
                                   platform::WipedText* out) {
  out->wipeAndClear();
  platform::UapiSetWriter writer(out);
  // Neither replace_peers nor replace_allowed_ips is written, so the peer keeps its allowed IPs.
  writer.peer(peerPublicKey);
  writer.endpoint(endpoint.ipv4);
  writer.finish();
}

void buildWireGuardPeerRenewRequest(const WireGuardKey& peerPublicKey, const InetSocketAddress& endpoint,
                                    std::uint16_t persistentKeepalive, const std::vector<Ipv4Prefix>& allowedIps,
                                    platform::WipedText* out) {
  out->wipeAndClear();
  platform::UapiSetWriter writer(out);
  writer.peer(peerPublicKey);
  // Removal applies to the peer just named. Naming the key again makes a new peer with none of the
  // old settings, so all of them are given once more; the private key belongs to the device and is
  // not needed.
  writer.removePeer();
  writer.peer(peerPublicKey);
  writer.endpoint(endpoint.ipv4);
  writer.persistentKeepalive(persistentKeepalive);
  writer.replaceAllowedIps();
  for (const auto& prefix : allowedIps) writer.allowedIpv4(prefix.address, prefix.prefixLength);
  writer.finish();
}

bool checkWireGuardReadBack(std::string_view answer, const WireGuardKey& peerPublicKey, std::string* error) {
  platform::UapiDeviceState state;
  std::string reason;
  if (!platform::decodeUapiGetAnswer(answer, &state, &reason)) {
    setError(error, "GetConfiguration returned a malformed answer (" + reason + ")");
    return false;
  }
  // A well-formed answer can still carry an error. The message shows it without its sign: -22
  // appears as 22.
  if (state.errorNumber != 0) {
    setError(error, fmt::format("GetConfiguration failed, err={}", unsigned(std::abs(state.errorNumber))));
    return false;
  }
  // Also guards front() below, which needs a non-empty list.
  if (state.peers.size() != 1) {
    setError(error, fmt::format("driver reports {} peers, expected 1", state.peers.size()));
    return false;
  }
  if (state.peers.front().publicKey != peerPublicKey) {
    setError(error, "driver peer public key mismatch");
    return false;
  }
  return true;
}

bool readWireGuardPeerActivity(std::string_view answer, WireGuardPeerActivity* activity) {
  platform::UapiDeviceState state;
  // The caller's struct is written only after a successful read, so a failure leaves its values as
  // they were.
  if (!platform::decodeUapiGetAnswer(answer, &state, nullptr) || state.errorNumber != 0) return false;
  WireGuardPeerActivity sum;
  for (const auto& peer : state.peers) {
    sum.rxBytes += peer.rxBytes;
    sum.txBytes += peer.txBytes;
    // Times are not summed like the bytes: handshakes at 100 and 250 give 250.
    sum.lastHandshakeSec = std::max(sum.lastHandshakeSec, peer.lastHandshakeSec);
  }
  *activity = sum;
  return true;
}

}  // namespace tunnelsvc
