#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <thread>

#include "app/kit/loop.h"
#include "app/shared/modules/connection/allowed_ips/exclude_host_resolver.h"

namespace connection {

namespace {

HostResolution lookUp(const std::string& host) {
  HostResolution out;
  out.error = "Could not resolve hostname: " + host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return out;
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  const bool printed = answer->ai_family == AF_INET && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(answer);
  // The answer must read back as a dotted quad.
  if (printed) out.address = IPAddress::fromString(text);
  if (out.address) out.error.clear();
  return out;
}

}  // namespace

kit::Task<HostResolution> SystemHostResolver::resolve(std::string host) {
  kit::Completer<HostResolution> completer;
  auto answer = completer.future();
  // The lookup blocks, so it runs off the loop; it has no time limit of its own.
  std::thread([completer, host]() mutable {
    HostResolution result = lookUp(host);
    kit::post([completer, result]() mutable { completer.complete(std::move(result)); });
  }).detach();
  HostResolution result = co_await answer;
  co_return result;
}

}  // namespace connection
