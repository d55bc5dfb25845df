/*
 * Builds the values that script how one call is handled. Each factory starts from a default Reply,
 * sets its kind and fills just the fields that kind uses, leaving the others at their defaults.
 * Kinds that lead on to another outcome hold it through then_, so replies nest into a chain that
 * is followed step by step. Nothing is sent or waited for here; messages and envelopes are already
 * turned into bytes or JSON text when the reply is made.
 */
#include "tests/support/test_manager/reply.h"

#include <nlohmann/json.hpp>

namespace testmanager {

StreamStep StreamStep::frame(const google::protobuf::Message& message) {
  return frameBytes(message.SerializeAsString());
}

// Leaves kind at its default, Kind::frame. The bytes are not parsed, so malformed encodings can be
// scripted too.
StreamStep StreamStep::frameBytes(std::string encoded) {
  StreamStep step;
  step.encoded = std::move(encoded);
  return step;
}

StreamStep StreamStep::wait(std::chrono::milliseconds duration) {
  StreamStep step;
  step.kind = Kind::pause;
  step.pause = duration;
  return step;
}

// Writes the keys in the order they are added. Empty meta is left out, but reason and traceId are
// tested for presence, so one set to an empty string is still written. With only code "x" the
// result is {"code":"x"}.
std::string ErrorEnvelope::toJson() const {
  nlohmann::ordered_json json;
  json["code"] = code;
  if (!meta.empty()) {
    json["meta"] = meta;
  }
  if (reason) json["reason"] = *reason;
  if (traceId) json["trace_id"] = *traceId;
  return json.dump();
}

Reply Reply::answer(const google::protobuf::Message& response) {
  return answerBytes(response.SerializeAsString());
}

Reply Reply::answerBytes(std::string encoded) {
  Reply r;
  r.kind_ = Kind::answer;
  r.encoded_ = std::move(encoded);
  return r;
}

Reply Reply::status(grpc::StatusCode code, std::string message) {
  Reply r;
  r.kind_ = Kind::status;
  r.code_ = code;
  r.message_ = std::move(message);
  return r;
}

Reply Reply::error(grpc::StatusCode code, const ErrorEnvelope& envelope) {
  return status(code, envelope.toJson());
}

Reply Reply::error(grpc::StatusCode code, std::string errorCode) {
  return error(code, ErrorEnvelope{std::move(errorCode), {}, {}, {}});
}

Reply Reply::hang() {
  Reply r;
  r.kind_ = Kind::hang;
  return r;
}

Reply Reply::dropConnection() {
  Reply r;
  r.kind_ = Kind::drop;
  return r;
}

// A Reply cannot contain another by value, so the end goes behind a shared pointer; it is const
// because copies of this Reply share it.
Reply Reply::stream(std::vector<StreamStep> steps, Reply end) {
  Reply r;
  r.kind_ = Kind::stream;
  r.steps_ = std::move(steps);
  r.then_ = std::make_shared<const Reply>(std::move(end));
  return r;
}

// Sets no then_, so then(), which dereferences it, must not be called on this kind.
Reply Reply::liveStream(std::vector<StreamStep> firstSteps) {
  Reply r;
  r.kind_ = Kind::live;
  r.steps_ = std::move(firstSteps);
  return r;
}

Reply Reply::delayed(std::chrono::milliseconds delay, Reply then) {
  Reply r;
  r.kind_ = Kind::delayed;
  r.delay_ = delay;
  r.then_ = std::make_shared<const Reply>(std::move(then));
  return r;
}

Reply Reply::pastDeadline(Reply then) {
  Reply r;
  r.kind_ = Kind::pastDeadline;
  r.then_ = std::make_shared<const Reply>(std::move(then));
  return r;
}

// The frame count is stored as given; zero is not treated specially here.
Reply Reply::afterFrames(size_t frames, Reply then) {
  Reply r;
  r.kind_ = Kind::afterFrames;
  r.frames_ = frames;
  r.then_ = std::make_shared<const Reply>(std::move(then));
  return r;
}

}  // namespace testmanager
