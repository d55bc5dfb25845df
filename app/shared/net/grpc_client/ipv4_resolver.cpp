#include "app/shared/net/grpc_client/ipv4_resolver.h"

#include "app/kit/loop.h"
#include "app/kit/timeout.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace orbelan::net {
namespace {

std::vector<std::string> lookUpIpv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
    return addresses;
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
  return addresses;
}

}  // namespace

kit::Task<std::vector<std::string>> SystemIpv4Resolver::resolve(std::string host) {
  kit::Completer<std::vector<std::string>> done;
  // Detached: a slow look-up may outlive the wait; its answer is then dropped.
  std::thread([host, done] {
    auto addresses = lookUpIpv4(host);
    kit::post([done, addresses = std::move(addresses)]() mutable { done.complete(std::move(addresses)); });
  }).detach();
  auto answer = done.future();
  co_return co_await answer;
}

kit::Task<std::vector<std::string>> resolveManagerIpv4List(Ipv4Resolver& resolver, std::string host) {
  auto lookUp = resolver.resolve(std::move(host));
  auto bounded = kit::withTimeout(std::move(lookUp), std::chrono::seconds(3));
  std::optional<std::vector<std::string>> answer = co_await bounded;
  co_return answer ? std::move(*answer) : std::vector<std::string>{};
}

}  // namespace orbelan::net
