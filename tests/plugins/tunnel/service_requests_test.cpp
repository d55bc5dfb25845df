// The plug-in's translation between channel calls and service messages.
#include <gtest/gtest.h>

#include "plugins/tunnel/service_requests.h"

namespace tunnelplugin {
namespace {

using tunnelsvc::Message;
using tunnelsvc::MessageField;
using uiengine::Bytes;
using uiengine::PlatformError;
using uiengine::Value;
using uiengine::ValueMap;

// The arguments the application's channel builds for "wgApplyConfig".
ValueMap wireGuardArguments() {
  // The generation is larger than 32 bits can hold (4294967295 at most), so a conversion that
  // narrows it on the way would change the expected text.
  return ValueMap{{"privateKey", Value(Bytes(32, 0x41))},
                  {"peerPublicKey", "cGVlcg=="},
                  {"endpointIp", "203.0.113.7"},
                  {"endpointPort", Value(std::int32_t{51820})},
                  {"clientAddress", "10.8.0.2/32"},
                  {"allowedIps", "10.8.0.0/24,10.9.0.0/16"},
                  {"serviceVirtualIp", "10.8.0.1"},
                  {"dnsServers", ""},
                  {"managerIps", "198.51.100.4"},
                  {"mtu", Value(std::int32_t{1280})},
                  {"persistentKeepalive", Value(std::int32_t{15})},
                  {"generation", Value(std::int64_t{5000000000})}};
}

TEST(ServiceRequests, WireGuardApplyCarriesEveryFieldAsTextAndTheKeyAsTheBlob) {
  Request built = applyConfigRequest("wireguard", Value(wireGuardArguments()));
  ASSERT_TRUE(std::holds_alternative<Message>(built));
  const Message& m = std::get<Message>(built);
  EXPECT_EQ(m.type, "applyConfig");
  // The comparison includes the order of the fields. The generation is last in the arguments yet
  // first in the message, followed by the provider, which comes from the function's first
  // parameter; the request builder sets this order, not the map. An empty value such as dnsServers
  // is sent as an empty field, not left out.
  EXPECT_EQ(m.fields, (std::vector<MessageField>{{"generation", "5000000000"},
                                                 {"provider", "wireguard"},
                                                 {"peerPublicKey", "cGVlcg=="},
                                                 {"endpointIp", "203.0.113.7"},
                                                 {"endpointPort", "51820"},
                                                 {"clientAddress", "10.8.0.2/32"},
                                                 {"allowedIps", "10.8.0.0/24,10.9.0.0/16"},
                                                 {"serviceVirtualIp", "10.8.0.1"},
                                                 {"dnsServers", ""},
                                                 {"managerIps", "198.51.100.4"},
                                                 {"mtu", "1280"},
                                                 {"persistentKeepalive", "15"}}));
  // The key's raw bytes travel beside the fields, and no field repeats them.
  EXPECT_EQ(m.blob, std::vector<std::uint8_t>(32, 0x41));
  // Reads the number back from the message's text in full 64-bit width.
  EXPECT_EQ(requestGeneration(m), std::optional<std::uint64_t>(5000000000u));
}

TEST(ServiceRequests, SshApplyTakesTheSshKeysAndAnOptionalKey) {
  // peerPublicKey belongs to the WireGuard arguments; it is put in here to show that an SSH
  // request leaves it out. The generation is a 32-bit value this time and must become text just as
  // the 64-bit one does.
  ValueMap arguments{{"endpoint", "203.0.113.9:22"},   {"clientVirtualIp", "10.77.0.2"},
                     {"generation", Value(std::int32_t{7})}, {"hostKey", "ssh-ed25519 AAAA"},
                     {"serviceVirtualIp", "10.77.0.1"}, {"proxyCidrs", "10.77.0.0/24"},
                     {"dnsServers", "10.77.0.53"},      {"managerIps", ""},
                     {"mtu", Value(std::int32_t{1280})}, {"peerPublicKey", "not an ssh key"}};
  Request withoutKey = applyConfigRequest("ssh", Value(arguments));
  ASSERT_TRUE(std::holds_alternative<Message>(withoutKey));
  EXPECT_EQ(std::get<Message>(withoutKey).fields,
            (std::vector<MessageField>{{"generation", "7"},
                                       {"provider", "ssh"},
                                       {"endpoint", "203.0.113.9:22"},
                                       {"clientVirtualIp", "10.77.0.2"},
                                       {"hostKey", "ssh-ed25519 AAAA"},
                                       {"serviceVirtualIp", "10.77.0.1"},
                                       {"proxyCidrs", "10.77.0.0/24"},
                                       {"dnsServers", "10.77.0.53"},
                                       {"managerIps", ""},
                                       {"mtu", "1280"}}));
  // A missing client key is no error: the request is built with an empty blob.
  EXPECT_TRUE(std::get<Message>(withoutKey).blob.empty());

  // The same map with one entry more, so the blob is the only thing the added key should change.
  arguments.append("clientPrivateKey", Value(Bytes{'k', 'e', 'y'}));
  Request withKey = applyConfigRequest("ssh", Value(arguments));
  EXPECT_EQ(std::get<Message>(withKey).blob, (std::vector<std::uint8_t>{'k', 'e', 'y'}));
}

// A unit separator in a value would start a field of its own ("generation"
// or a second "provider" the service reads instead): refused before sending.
TEST(ServiceRequests, ArgumentsTheMessageCannotCarryAreRefused) {
  struct Case {
    const char* name;
    Value arguments;
    std::string message;
  };
  // Starts from arguments that are accepted and replaces one value, so a refusal can only come
  // from the key named in the case.
  auto with = [](const char* key, Value value) {
    ValueMap map = wireGuardArguments();
    map.set(key, std::move(value));
    return Value(std::move(map));
  };
  std::vector<Case> cases = {
      {"not a map", Value("x"), "the arguments must be a map"},
      {"separator", with("dnsServers", "10.0.0.1\x1fgeneration=99"), "\"dnsServers\" holds a unit separator"},
      {"list", with("allowedIps", Value(uiengine::ValueList{Value("10.0.0.0/8")})),
       "\"allowedIps\" must be a text or a number"},
      {"key as number", with("privateKey", Value(std::int32_t{1})), "the private key must be bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request built = applyConfigRequest("wireguard", c.arguments);
    // A refusal is returned as the other alternative of the result, with nothing thrown, so
    // callers have to check which one they hold before taking the message.
    ASSERT_TRUE(std::holds_alternative<PlatformError>(built));
    EXPECT_EQ(std::get<PlatformError>(built).code, kInvalidArgumentCode);
    EXPECT_EQ(std::get<PlatformError>(built).message, c.message);
  }
  // Without a generation the service itself refuses it ("ipcMalformed").
  ValueMap noGeneration{{"peerPublicKey", "x"}};
  // The builder does not insist on a generation: it still returns a message, and reading the
  // generation from it gives nothing rather than 0.
  EXPECT_EQ(requestGeneration(std::get<Message>(applyConfigRequest("wireguard", Value(noGeneration)))), std::nullopt);
}

TEST(ServiceRequests, StopsStreamStatesAndLogging) {
  EXPECT_EQ(stopRequest(std::string("user")).fields, (std::vector<MessageField>{{"reason", "user"}}));
  // Without a reason the field is absent, not empty.
  EXPECT_TRUE(stopRequest(std::nullopt).fields.empty());
  // Unlike the apply arguments, a reason holding the separator is not refused: the byte is dropped
  // and the rest joined, "re" and "ason=x" giving "reason=x". The literal is in two pieces because
  // a hex escape takes every hex digit that follows, and the "a" would become part of it.
  EXPECT_EQ(stopRequest(std::string("re\x1f" "ason=x")).fields, (std::vector<MessageField>{{"reason", "reason=x"}}));
  EXPECT_TRUE(stopEndsService(std::string("user")));
  EXPECT_TRUE(stopEndsService(std::string("clientGone")));
  // No reason at all, or one of these others, leaves the service running. The match is exact, so
  // "User" with a capital does not count as "user".
  for (auto reason : {std::optional<std::string>(), std::optional<std::string>("logout"),
                      std::optional<std::string>("reconnect"), std::optional<std::string>("User")})
    EXPECT_FALSE(stopEndsService(reason));

  Request stream = streamStateRequest(Value(ValueMap{{"state", "disconnected"}, {"generation", Value(std::int32_t{3})}}));
  EXPECT_EQ(std::get<Message>(stream).type, "streamState");
  EXPECT_EQ(std::get<Message>(stream).fields,
            (std::vector<MessageField>{{"state", "disconnected"}, {"generation", "3"}}));

  EXPECT_EQ(logPathRequest("/home/a/logs").fields, (std::vector<MessageField>{{"path", "/home/a/logs"}}));
  // Booleans cross to the service as the texts "0" and "1".
  EXPECT_EQ(loggingEnabledRequest(false).fields, (std::vector<MessageField>{{"enabled", "0"}}));
  EXPECT_EQ(loggingEnabledRequest(true).fields, (std::vector<MessageField>{{"enabled", "1"}}));
}

TEST(ServiceRequests, StateRepliesBecomeTypedMaps) {
  Message reply;
  reply.type = "response";
  reply.addField("ok", "1");
  reply.addField("state", "failed");
  reply.addField("generation", "12");
  reply.addField("needsRestart", "1");
  reply.addField("lastError", "tunnelStartFailed");
  // The service's texts get their types back: "12" becomes a 64-bit 12 and needsRestart "1"
  // becomes true. The "ok" field concerns the exchange, not the state, and does not appear in the
  // map.
  EXPECT_EQ(stateAnswer(reply), Value(ValueMap{{"state", "failed"},
                                               {"generation", Value(std::int64_t{12})},
                                               {"needsRestart", Value(true)},
                                               {"lastError", "tunnelStartFailed"}}));
  // The plug-in gives this same answer to a state query while no service runs. It has no lastError
  // entry at all, so readers must allow for a missing one.
  EXPECT_EQ(freshStateAnswer(), Value(ValueMap{{"state", "idle"},
                                               {"generation", Value(std::int64_t{0})},
                                               {"needsRestart", Value(false)}}));

  Message refused;
  refused.type = "response";
  refused.addField("ok", "0");
  refused.addField("error", "staleGeneration");
  EXPECT_FALSE(isOk(refused));
  // The service's own error text becomes the code unchanged, so callers can branch on it; the
  // message adds which request was refused.
  EXPECT_EQ(refusalOf(refused, "applyConfig"),
            (PlatformError{"staleGeneration", "the tunnel service refused applyConfig: staleGeneration", Value()}));
}

TEST(ServiceRequests, StageCodesOfTheServiceStates) {
  // Several states can share a code: idle and stopped both become "disconnected". A text outside
  // the table, be it empty or only differing in case such as "Connected", gives no code instead of
  // a default, so a new service state needs its own row here.
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"idle", "disconnected"},  {"stopped", "disconnected"}, {"connecting", "connecting"},
      {"connected", "connected"}, {"reconnecting", "reconnect"}, {"stopping", "disconnecting"},
      {"failed", "no_connection"}, {"Connected", std::nullopt}, {"", std::nullopt}};
  for (const auto& [state, code] : table) EXPECT_EQ(stageCodeOf(state), code) << state;
}

}  // namespace
}  // namespace tunnelplugin
