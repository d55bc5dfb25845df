#include "platform/secret_store/secret_service_probe.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform {
namespace {

using State = SecretServiceAnswer::State;
using Clock = std::chrono::steady_clock;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }  // no flush: it may wait for ever
};

struct Pending {
  bool answered = false;
  SecretServiceAnswer answer;
};

// Names an error reply gives when nothing serves the name, or the alias is unset.
bool oneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (std::strcmp(name, candidate) == 0) return true;
  }
  return false;
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  pending->answered = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    const char* name = error->name != nullptr ? error->name : "";
    if (oneOf(name, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                     "org.freedesktop.DBus.Error.Disconnected"})) {
      pending->answer = {State::absent, std::string("the Secret Service did not answer: ") + name};
    } else {
      // No Secret Service (another store may serve the library), or no default
      // collection yet (the first write creates one, behind a prompt).
      pending->answer = {State::mayPrompt, name};
    }
    return 0;
  }
  int locked = 0;
  if (sd_bus_message_read(reply, "v", "b", &locked) < 0) {
    pending->answer = {State::mayPrompt, "an answer without a lock state"};
  } else {
    pending->answer = {locked != 0 ? State::mayPrompt : State::unlocked, {}};
  }
  return 0;
}

// A plain socket address by its file: the log hides "path=" values.
std::string readable(const std::string& address) {
  constexpr std::string_view kUnixPath = "unix:path=";
  if (address.starts_with(kUnixPath) && address.find(',') == std::string::npos) {
    return "socket " + address.substr(kUnixPath.size());
  }
  return address;
}

std::string seconds(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

}  // namespace

SecretServiceAnswer askSecretService(const std::string& busAddress, std::chrono::milliseconds limit) {
  if (busAddress.empty()) return {State::mayPrompt, "no session bus address"};
  const std::string bus = "the session bus (" + readable(busAddress) + ")";
  const auto deadline = Clock::now() + limit;
  Pending pending;  // outlives the connection, which holds it until closed
  sd_bus* raw = nullptr;
  if (int r = sd_bus_new(&raw); r < 0) return {State::absent, std::string("no bus object: ") + std::strerror(-r)};
  std::unique_ptr<sd_bus, BusCloser> connection(raw);
  int r = sd_bus_set_address(connection.get(), busAddress.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(connection.get(), 1);
  if (r >= 0) r = sd_bus_start(connection.get());
  if (r < 0) return {State::absent, "cannot connect to " + bus + ": " + std::strerror(-r)};

  // Queued until the connection is up; the reply or the deadline ends the wait.
  r = sd_bus_call_method_async(connection.get(), nullptr, "org.freedesktop.secrets",
                               "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties", "Get",
                               onReply, &pending, "ss", "org.freedesktop.Secret.Collection", "Locked");
  if (r < 0) return {State::absent, "cannot ask " + bus + ": " + std::strerror(-r)};
  while (!pending.answered) {
    r = sd_bus_process(connection.get(), nullptr);
    if (pending.answered) break;
    if (r < 0) return {State::absent, bus + " closed: " + std::strerror(-r)};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      const bool connected = sd_bus_is_ready(connection.get()) > 0;
      return {State::absent, connected ? "the Secret Service on " + bus + " did not answer within " + seconds(limit)
                                       : bus + " did not answer within " + seconds(limit)};
    }
    if (r > 0) continue;  // more may be queued
    if (int w = sd_bus_wait(connection.get(), std::uint64_t(left.count())); w < 0 && w != -EINTR) {
      return {State::absent, "waiting on " + bus + ": " + std::strerror(-w)};
    }
  }
  return pending.answer;
}

}  // namespace platform
