/*
 * Looks up IPv4 addresses without blocking the loop. resolveManagerIpv4List calls the virtual
 * lookUp and bounds the wait; the system version runs getaddrinfo on its own thread and posts the
 * answer back, which completes the future the coroutine waits on. The base lookUp is built on
 * resolve, while SystemIpv4Resolver builds resolve on lookUp, so overriding only one of them in a
 * subclass needs care not to make them call each other forever.
 */
#include "app/shared/net/grpc_client/ipv4_resolver.h"

#include "app/kit/loop.h"
#include "app/kit/timeout.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace orbelan::net {
namespace {

Ipv4Lookup lookUpIpv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With the socket type fixed, getaddrinfo does not repeat an address for each socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  Ipv4Lookup lookup;
  std::vector<std::string>& addresses = lookup.addresses;
  if (const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found); code != 0) {
    // EAI_SYSTEM says that the cause is in errno, which is read at once, before another call can
    // overwrite it.
    const int osCode = code == EAI_SYSTEM ? errno : code;
    lookup.error = app::DnsLookupError{app::DnsLookupError::Kind::socket,
                                       QStringLiteral("Failed host lookup: ") + QString::fromUtf8(gai_strerror(code)),
                                       osCode};
    return lookup;
  }
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return lookup;
}

}  // namespace

kit::Task<Ipv4Lookup> Ipv4Resolver::lookUp(std::string host) {
  auto resolving = resolve(std::move(host));
  Ipv4Lookup lookup;
  lookup.addresses = co_await resolving;
  if (lookup.addresses.empty()) {
    lookup.error = app::DnsLookupError{app::DnsLookupError::Kind::other, QStringLiteral("no address"), {}};
  }
  co_return lookup;
}

kit::Task<std::vector<std::string>> SystemIpv4Resolver::resolve(std::string host) {
  auto looking = lookUp(std::move(host));
  // Only the addresses go on from here; a caller that needs the reason for a failure must use
  // lookUp.
  Ipv4Lookup lookup = co_await looking;
  co_return std::move(lookup.addresses);
}

kit::Task<Ipv4Lookup> SystemIpv4Resolver::lookUp(std::string host) {
  kit::Completer<Ipv4Lookup> done;
  // Detached: a slow look-up may outlive the wait; its answer is then dropped.
  std::thread([host, done] {
    Ipv4Lookup lookup = lookUpIpv4(host);
    // Posted instead of completed here, so that the waiting coroutine resumes on the loop and not
    // on this worker thread.
    kit::post([done, lookup = std::move(lookup)]() mutable { done.complete(std::move(lookup)); });
  }).detach();
  auto answer = done.future();
  co_return co_await answer;
}

kit::Task<Ipv4Lookup> resolveManagerIpv4List(Ipv4Resolver& resolver, std::string host) {
  auto looking = resolver.lookUp(std::move(host));
  auto bounded = kit::withTimeout(std::move(looking), std::chrono::seconds(3));
  std::optional<Ipv4Lookup> answer = co_await bounded;
  // Empty means the time ran out. A look-up that failed in time is an answer too and keeps its own
  // error.
  if (!answer) {
    co_return Ipv4Lookup{{}, app::DnsLookupError{app::DnsLookupError::Kind::timeout, QStringLiteral("lookup timed out"), {}}};
  }
  co_return std::move(*answer);
}

}  // namespace orbelan::net
