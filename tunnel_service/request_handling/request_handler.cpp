/*
 * Turns a request message into calls on the orchestrator or the log hooks and wraps the outcome in
 * a reply. handle picks a method by the exact type text; the method checks the fields it needs,
 * answers an error code if one is missing, and otherwise passes the values on. Both apply paths
 * clear their copy of the private key once the orchestrator has answered, whatever the answer was.
 * Nothing about a request is kept between calls: the object holds just the orchestrator reference
 * and the log hooks, which may be unset.
 */
#include "tunnel_service/request_handling/request_handler.h"

#include <utility>

#include "tunnel_service/config/online_tunnel_config.h"
#include "tunnel_service/config/wireguard_tunnel_config.h"
#include "tunnel_service/ipc/reply_builders.h"

namespace tunnelsvc {

namespace {

// Shared by both apply paths, so a client sees the same success reply for either provider.
Message accepted() {
  Message reply = makeOkResponse();
  reply.addField("accepted", "1");
  return reply;
}

}  // namespace

RequestHandler::RequestHandler(Orchestrator& orchestrator, ServiceLogControl log)
    : orchestrator_(orchestrator), log_(std::move(log)) {}

Message RequestHandler::handle(const Message& request) const {
  const std::string& type = request.type;
  if (type == "applyConfig") return applyConfig(request);
  if (type == "streamState") return streamState(request);
  if (type == "stop") return stop(request);
  if (type == "getState") return getState();
  if (type == "getStats") return getStats();
  if (type == "setLogPath") return setLogPath(request);
  if (type == "setLoggingEnabled") return setLoggingEnabled(request);
  if (type == "getPublicKey") return getPublicKey();
  return makeErrorResponse("notImplemented");  // "resolveViaPhysical" and unknown types
}

Message RequestHandler::applyConfig(const Message& request) const {
  // The default -1 lets a missing generation fail the same test as a negative one. The test must
  // precede the casts below: -1 as an unsigned 64-bit number would be 18446744073709551615, newer
  // than any real generation.
  const std::int64_t generation = request.intField("generation", -1);
  if (generation < 0) return makeErrorResponse("ipcMalformed");
  const std::string* provider = request.find("provider");
  if (provider == nullptr || provider->empty()) return makeErrorResponse("invalidOnlineConfig");
  // WireGuard is the one provider with its own path; any other non-empty name goes to the online
  // parser, and a refusal then comes from the orchestrator through `code`.
  if (*provider == "wireguard") return applyWireGuardConfig(request, static_cast<std::uint64_t>(generation));

  OnlineTunnelConfig config = parseOnlineTunnelConfig(request);
  std::string code;
  const bool ok = orchestrator_.applyOnlineConfig(config, static_cast<std::uint64_t>(generation), &code);
  // Wiped before the reply is chosen, so that success and refusal both clear the key.
  config.privateKey.wipe();
  return ok ? accepted() : makeErrorResponse(code);
}

Message RequestHandler::applyWireGuardConfig(const Message& request, std::uint64_t generation) const {
  // Parsed straight from the request: its blob is wiped by the pipe server
  // after the reply, and no further copy of the key is made here.
  WireGuardTunnelConfig config;
  std::string error;
  if (!parseWireGuardTunnelConfig(request, &config, &error)) {
    // A parse that fails late may already have stored the key, so this exit wipes too. The detail
    // in `error` goes to the log, while the client gets just the code.
    config.wipePrivateKey();
    log("ipc: wireguard config rejected: " + error);
    return makeErrorResponse("invalidConfig");
  }
  // Normalized first, so that validation judges the same values that are applied.
  config.normalize();
  if (!config.validate(&error)) {
    config.wipePrivateKey();
    log("ipc: wireguard config invalid: " + error);
    return makeErrorResponse("invalidConfig");
  }
  std::string code;
  const bool ok = orchestrator_.applyWireGuardConfig(config, generation, &code);
  config.wipePrivateKey();
  return ok ? accepted() : makeErrorResponse(code);
}

Message RequestHandler::streamState(const Message& request) const {
  // Presence is all that is checked: an empty state text is passed on, and a missing generation
  // counts as 0.
  const std::string* state = request.find("state");
  if (state == nullptr) return makeErrorResponse("ipcMalformed");
  // A negative number arrives as a very large generation, as the client sent it.
  orchestrator_.reportStreamState(*state, static_cast<std::uint64_t>(request.intField("generation", 0)));
  return makeOkResponse();
}

Message RequestHandler::stop(const Message& request) const {
  const std::string* reason = request.find("reason");
  std::string code;
  // A missing reason becomes "ipc"; one that is present but empty is passed on as it is.
  if (!orchestrator_.requestStop(reason != nullptr ? *reason : std::string("ipc"), &code)) {
    return makeErrorResponse(code);
  }
  return makeOkResponse();
}

Message RequestHandler::getState() const {
  Message reply = makeOkResponse();
  reply.addField("state", orchestrator_.state());
  reply.addField("generation", std::to_string(orchestrator_.generation()));
  reply.addField("needsRestart", orchestrator_.needsRestart() ? "1" : "0");
  std::string lastError = orchestrator_.lastError();
  // Left out when empty, so the presence of the field itself tells the client that there is an
  // error.
  if (!lastError.empty()) reply.addField("lastError", std::move(lastError));
  return reply;
}

Message RequestHandler::getStats() const {
  Message reply = makeOkResponse();
  reply.addField("rxBytes", std::to_string(orchestrator_.rxBytes()));
  reply.addField("txBytes", std::to_string(orchestrator_.txBytes()));
  return reply;
}

Message RequestHandler::setLogPath(const Message& request) const {
  const std::string* path = request.find("path");
  if (path == nullptr || path->empty()) return makeErrorResponse("ipcMalformed");
  // Without a hook the path is ignored, and the client still gets an ok reply.
  if (log_.setLogPath) log_.setLogPath(*path);
  log("log directory set by app");
  return makeOkResponse();
}

Message RequestHandler::setLoggingEnabled(const Message& request) const {
  // A missing field counts as 1 and so turns logging on; 0 turns it off, and any other number
  // turns it on.
  if (log_.setLoggingEnabled) log_.setLoggingEnabled(request.intField("enabled", 1) != 0);
  return makeOkResponse();
}

Message RequestHandler::getPublicKey() const {
  std::string key = orchestrator_.publicKey();
  // An empty text is how a missing key shows here; the client gets an error code instead of an
  // empty field.
  if (key.empty()) return makeErrorResponse("keyUnavailable");
  Message reply = makeOkResponse();
  reply.addField("publicKey", std::move(key));
  return reply;
}

void RequestHandler::log(const std::string& line) const {
  if (log_.log) log_.log(line);
}

}  // namespace tunnelsvc
