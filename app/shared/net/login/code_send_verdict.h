#pragma once

// What a code-send answer means for the user: sent, sent by a test manager that
// returned the code, refused for the day, sent too often, or a number the client
// does not know.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "app/shared/generated/manager_client.pb.h"

namespace app {

enum class CodeSendOutcome { sent, sentWithCode, dailyLimit, tooFrequent, unrecognised };

CodeSendOutcome codeSendOutcomeOf(std::int64_t result);

// The fields the three code-send answers share.
struct CodeSendReply {
  std::int64_t result = 0;
  std::string code;
  std::optional<std::int64_t> next;
};

// An answer without `result` counts as sent; `next` only when present.
CodeSendReply codeSendReplyOf(const manager::v25::client::Auth::Code& reply);
// `result` reads 0 when absent, which no outcome has.
CodeSendReply codeSendReplyOf(const manager::v25::client::Auth::FlowChallengeResult& reply);
CodeSendReply codeSendReplyOf(const manager::v25::client::Auth::FlowMfaSetupInitResult& reply);

// Which texts a verdict uses.
enum class CodeChannel { email, phone };

struct CodeSendVerdict {
  CodeSendOutcome outcome = CodeSendOutcome::sent;
  // The text to show for a refused send; none when the code went out.
  std::optional<QString> failureText;
  // The code a test manager returned, to be shown; none otherwise.
  std::optional<QString> testCode;
};

CodeSendVerdict judgeCodeSend(const CodeSendReply& reply, CodeChannel channel);

}  // namespace app
