// Which status messages are the manager's error envelope, and what they carry.
#include <gtest/gtest.h>

#include "app/shared/net/errors/grpc_error_envelope.h"

namespace neterrors {
namespace {

// Each row gives a status, a message and the code expected from it, where no code means the
// message must be rejected. A wrong type in code, reason or trace_id rejects the whole envelope,
// while an odd meta or chain is ignored and the code still comes through.
TEST(GrpcErrorEnvelope, AcceptanceTable) {
  struct Case {
    int status;
    std::optional<QString> message;
    std::optional<const char*> code;  // none: no envelope
  };
  const Case cases[] = {
      {13, R"({"code":"shared.account.disabled"})", "shared.account.disabled"},
      {9, "  \n{\"code\":\"a.b.c\"}\t ", "a.b.c"},  // blanks around are trimmed
      {14, R"({"code":"shared.account.disabled"})", std::nullopt},  // never for UNAVAILABLE
      {13, std::nullopt, std::nullopt},
      {13, "", std::nullopt},
      {13, "upstream connect error", std::nullopt},
      {13, R"(x{"code":"a.b.c"})", std::nullopt},              // must start with "{"
      {13, R"({"code":"a.b.c"} trailing)", std::nullopt},       // and end with "}"
      {13, R"({"code":"a.b.c",})", std::nullopt},              // not JSON
      {13, "{}", std::nullopt},                                 // no code
      {13, R"({"code":""})", std::nullopt},                    // empty code
      {13, R"({"code":7})", std::nullopt},                     // code not a string
      {13, R"({"code":"a.b.c","reason":5})", std::nullopt},    // reason of another type
      {13, R"({"code":"a.b.c","trace_id":["x"]})", std::nullopt},
      {13, R"({"code":"a.b.c","reason":null})", "a.b.c"},      // null counts as absent
      {13, R"({"code":"a.b.c","meta":"not an object","chain":5})", "a.b.c"},  // ignored when odd
  };
  for (const auto& c : cases) {
    const auto envelope = GrpcErrorEnvelope::tryParse(c.status, c.message);
    const std::string label = c.message.value_or("<none>").toStdString();
    if (c.code) {
      // Stops the test here if there is no envelope, because the next line dereferences it.
      ASSERT_TRUE(envelope) << label;
      EXPECT_EQ(envelope->code, QString::fromLatin1(*c.code)) << label;
    } else {
      EXPECT_FALSE(envelope) << label;
    }
  }
}

// Meta values of every JSON type end up as text: 5 becomes "5", true becomes "true", and lists and
// objects become compact JSON without spaces. A null entry is left out, so contains is false for
// it. The number in the chain is turned into "2" in the same way.
TEST(GrpcErrorEnvelope, CarriesMetaReasonTraceAndChainAsText) {
  const auto envelope = GrpcErrorEnvelope::parseMessage(QStringLiteral(R"({
      "code": "shared.resource.limit_reached",
      "meta": {"max": 5, "name": "devices", "ok": true, "gone": null, "list": [1, "a"], "obj": {"k": 1}, "pi": 3.5},
      "reason": "too many",
      "chain": ["first", 2],
      "trace_id": "abc123"})"));
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->meta.value("max"), QStringLiteral("5"));
  EXPECT_EQ(envelope->meta.value("name"), QStringLiteral("devices"));
  EXPECT_EQ(envelope->meta.value("ok"), QStringLiteral("true"));
  EXPECT_FALSE(envelope->meta.contains("gone"));
  EXPECT_EQ(envelope->meta.value("list"), QStringLiteral(R"([1,"a"])"));
  EXPECT_EQ(envelope->meta.value("obj"), QStringLiteral(R"({"k":1})"));
  EXPECT_EQ(envelope->meta.value("pi"), QStringLiteral("3.5"));
  EXPECT_EQ(envelope->reason, QStringLiteral("too many"));
  EXPECT_EQ(envelope->traceId, QStringLiteral("abc123"));
  EXPECT_EQ(envelope->chain, (QStringList{"first", "2"}));
  // The language is passed in as an argument, so this test needs no language host and can ask one
  // envelope for both texts.
  EXPECT_EQ(envelope->localizedMessage("en"), QStringLiteral("Limit reached."));
  EXPECT_EQ(envelope->localizedMessage("zh"), QStringLiteral("数量已达上限"));
}

// The same valid JSON is given to three kinds of failure, so only the kind can explain the
// difference. Text from a timeout or another error is not read as an envelope, even when it looks
// exactly like one.
TEST(GrpcErrorEnvelope, OnlyGrpcFailuresCarryOne) {
  const QString json = QStringLiteral(R"({"code":"a.b.c"})");
  EXPECT_TRUE(GrpcErrorEnvelope::tryParse(CallFailure::grpc(5, json)));
  EXPECT_FALSE(GrpcErrorEnvelope::tryParse(CallFailure::other(json)));
  EXPECT_FALSE(GrpcErrorEnvelope::tryParse(CallFailure::timeout(json)));
}

}  // namespace
}  // namespace neterrors
