/*
 * Translates between the values of the plug-in's method calls and the messages of the tunnel
 * service. Builders that read a caller's map hand back either a finished message or an
 * invalid-argument error, so a bad argument is refused before anything is sent; the other builders
 * cannot fail. The reply side reads text fields back into booleans, integers, error codes and
 * stage codes. Nothing here keeps state between calls, so the functions can be used in any order.
 */
#include "plugins/tunnel/service_requests.h"

#include <array>
#include <utility>

#include <fmt/format.h>


namespace tunnelplugin {
namespace {

using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueMap;

// The keys the service reads for each provider, besides generation.
constexpr std::array<const char*, 10> kWireGuardKeys = {
    "peerPublicKey", "endpointIp", "endpointPort", "clientAddress", "allowedIps",
    "serviceVirtualIp", "dnsServers", "managerIps", "mtu", "persistentKeepalive"};
constexpr std::array<const char*, 8> kSshKeys = {"endpoint",   "clientVirtualIp", "hostKey", "serviceVirtualIp",
                                                 "proxyCidrs", "dnsServers",      "managerIps", "mtu"};

// Converts to both Request and std::optional<PlatformError>, so one helper serves the builders and
// addField alike.
PlatformError invalid(const std::string& what) {
  return PlatformError{kInvalidArgumentCode, what, Value()};
}

// A value as field text; nothing for a value that has no text form here.
std::optional<std::string> fieldText(const Value& value) {
  if (const auto* text = value.string()) return *text;
  // Bool is kept out of the number branch so that the next line alone decides its text: true
  // becomes "1", false "0".
  if (auto number = value.toInt(); number && value.kind() != uiengine::ValueKind::Bool) return std::to_string(*number);
  if (const auto* flag = value.as<bool>()) return std::string(*flag ? "1" : "0");
  return std::nullopt;
}

// Appends `key` when present; refuses a value the message cannot carry, since
// a unit separator in a value would start a field of its own.
std::optional<PlatformError> addField(tunnelsvc::Message& message, const ValueMap& map, const char* key) {
  // The returned optional is the error, so nullopt means "carry on". That covers an absent or null
  // key too: the field is left out and the caller of addField is not told.
  const Value* value = map.find(key);
  if (value == nullptr || value->isNull()) return std::nullopt;
  auto text = fieldText(*value);
  if (!text) return invalid(fmt::format("\"{}\" must be a text or a number", key));
  if (text->find('\x1f') != std::string::npos) return invalid(fmt::format("\"{}\" holds a unit separator", key));
  message.addField(key, std::move(*text));
  return std::nullopt;
}

}  // namespace

Request applyConfigRequest(std::string_view provider, const Value& arguments) {
  const ValueMap* map = arguments.map();
  if (map == nullptr) return invalid("the arguments must be a map");
  tunnelsvc::Message request;
  request.type = "applyConfig";
  // A missing generation is not refused here; requestGeneration then finds none and its caller has
  // to choose a substitute.
  if (auto error = addField(request, *map, "generation")) return *error;
  request.addField("provider", std::string(provider));
  // Only the exact text "wireguard" selects the WireGuard keys; any other provider name is treated
  // as SSH, both for the fields and for the name of the private key.
  const bool wireGuard = provider == "wireguard";
  if (wireGuard) {
    for (const char* key : kWireGuardKeys)
      if (auto error = addField(request, *map, key)) return *error;
  } else {
    for (const char* key : kSshKeys)
      if (auto error = addField(request, *map, key)) return *error;
  }
  const Value* key = map->find(wireGuard ? "privateKey" : "clientPrivateKey");
  // The key travels in the blob and not as a field, so it does not pass through addField and may
  // hold any byte, the unit separator included. A missing or null key leaves the blob empty
  // without an error.
  if (key != nullptr && !key->isNull()) {
    if (const auto* bytes = key->as<uiengine::Bytes>()) {
      request.blob.assign(bytes->begin(), bytes->end());
    } else if (const auto* text = key->string()) {
      request.blob.assign(text->begin(), text->end());
    } else {
      return invalid("the private key must be bytes");
    }
  }
  return request;
}

std::optional<std::uint64_t> requestGeneration(const tunnelsvc::Message& request) {
  // Zero is a usable generation. Negatives must be turned away before the cast, which would make
  // -1 the largest 64-bit value.
  const std::int64_t generation = request.intField("generation", -1);
  if (generation < 0) return std::nullopt;
  return static_cast<std::uint64_t>(generation);
}

Request streamStateRequest(const Value& arguments) {
  const ValueMap* map = arguments.map();
  if (map == nullptr) return invalid("the arguments must be a map");
  tunnelsvc::Message request;
  request.type = "streamState";
  // Both fields are optional at this point: a map without "state" still yields a request, and
  // judging it is left to the service.
  if (auto error = addField(request, *map, "state")) return *error;
  if (auto error = addField(request, *map, "generation")) return *error;
  return request;
}

// There is no way to return an error from here, so a separator is removed from the reason where
// addField would refuse the value.
tunnelsvc::Message stopRequest(std::optional<std::string> reason) {
  tunnelsvc::Message request;
  request.type = "stop";
  if (reason) {
    // The reason is only a word; a separator would forge a field.
    std::erase(*reason, '\x1f');
    request.addField("reason", std::move(*reason));
  }
  return request;
}

// No reason at all counts as a stop that leaves the service running. The comparison is exact, so
// "User" does not match.
bool stopEndsService(const std::optional<std::string>& reason) {
  return reason && (*reason == "user" || *reason == "clientGone");
}

tunnelsvc::Message plainRequest(const char* type) {
  tunnelsvc::Message request;
  request.type = type;
  return request;
}

// Like the stop reason, the path loses its separators instead of being refused, since the result
// is always a message.
tunnelsvc::Message logPathRequest(const std::string& path) {
  tunnelsvc::Message request = plainRequest("setLogPath");
  std::string value = path;
  std::erase(value, '\x1f');
  request.addField("path", std::move(value));
  return request;
}

tunnelsvc::Message loggingEnabledRequest(bool enabled) {
  tunnelsvc::Message request = plainRequest("setLoggingEnabled");
  request.addField("enabled", enabled ? "1" : "0");
  return request;
}

bool isOk(const tunnelsvc::Message& reply) { return reply.stringField("ok") == "1"; }

PlatformError refusalOf(const tunnelsvc::Message& reply, std::string_view request) {
  std::string code = reply.stringField("error");
  // The fallback keeps the caller from seeing an empty code. It appears in the text as well: a
  // refused "stop" without an error field reads "the tunnel service refused stop: unknownError".
  if (code.empty()) code = "unknownError";
  return PlatformError{code, fmt::format("the tunnel service refused {}: {}", request, code), Value()};
}

// A reply that lacks a field still gives a full map: generation falls back to 0, and needsRestart
// is true only for the text "1". The lastError key is added only when the reply has that field, so
// readers must expect it to be absent.
Value stateAnswer(const tunnelsvc::Message& reply) {
  ValueMap map;
  map.append("state", Value(reply.stringField("state")));
  map.append("generation", Value(reply.intField("generation", 0)));
  map.append("needsRestart", Value(reply.stringField("needsRestart") == "1"));
  if (const std::string* lastError = reply.find("lastError")) map.append("lastError", Value(*lastError));
  return Value(std::move(map));
}

Value freshStateAnswer() {
  ValueMap map;
  map.append("state", Value("idle"));
  // Spelled as a 64-bit integer so that the value has the integer form the application reads from
  // a real reply.
  map.append("generation", Value(std::int64_t{0}));
  map.append("needsRestart", Value(false));
  return Value(std::move(map));
}

std::optional<std::string> stageCodeOf(std::string_view state) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 7> kStages = {{
      {"idle", "disconnected"},
      {"stopped", "disconnected"},
      {"connecting", "connecting"},
      {"connected", "connected"},
      {"reconnecting", "reconnect"},
      {"stopping", "disconnecting"},
      {"failed", "no_connection"},
  }};
  // Several states may share a code: "idle" and "stopped" both give "disconnected". The match is
  // exact, and a state missing from the table yields nothing, on which the plug-in's event handler
  // leaves the last stage as it was.
  for (const auto& [name, code] : kStages)
    if (name == state) return std::string(code);
  return std::nullopt;
}

}  // namespace tunnelplugin
