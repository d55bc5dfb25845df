/*
 * Maps the manager's code-send answers to one verdict that the sign-in screens can show. The
 * codeSendReplyOf overloads bring three message types into a CodeSendReply, and judgeCodeSend
 * turns its number into an outcome and adds either a failure text or a test code.
 */
#include "app/shared/net/login/code_send_verdict.h"

#include "app/shared/net/login/code_send_wait.h"
#include "app/shared/net/login/login_texts.h"

namespace app {

namespace pb = manager::v25::client;

CodeSendOutcome codeSendOutcomeOf(std::int64_t result) {
  switch (result) {
    case 1:
      return CodeSendOutcome::sent;
    case 2:
      return CodeSendOutcome::sentWithCode;
    case 3:
      return CodeSendOutcome::dailyLimit;
    case 4:
      return CodeSendOutcome::tooFrequent;
    default:
      return CodeSendOutcome::unrecognised;
  }
}

CodeSendReply codeSendReplyOf(const pb::Auth::Code& reply) {
  CodeSendReply out;
  // 1 maps to `sent`; the field's plain default of 0 would end as `unrecognised` and show the
  // system error.
  out.result = reply.has_result() ? reply.result() : 1;
  out.code = reply.code();
  if (reply.has_next()) {
    out.next = reply.next();
  }
  return out;
}

CodeSendReply codeSendReplyOf(const pb::Auth::FlowChallengeResult& reply) {
  // `next` is set here even when the answer had none, but it then holds 0, which
  // cooldownWaitSeconds treats like an absent value.
  return CodeSendReply{reply.result(), reply.code(), reply.next()};
}

CodeSendReply codeSendReplyOf(const pb::Auth::FlowMfaSetupInitResult& reply) {
  return CodeSendReply{reply.result(), reply.code(), reply.next()};
}

CodeSendVerdict judgeCodeSend(const CodeSendReply& reply, CodeChannel channel) {
  CodeSendVerdict verdict;
  verdict.outcome = codeSendOutcomeOf(reply.result);
  switch (verdict.outcome) {
    case CodeSendOutcome::sent:
      break;
    case CodeSendOutcome::sentWithCode:
      // With an empty code the outcome stays sentWithCode and testCode stays unset.
      if (!reply.code.empty()) {
        verdict.testCode = QString::fromStdString(reply.code);
      }
      break;
    case CodeSendOutcome::dailyLimit:
      verdict.failureText = channel == CodeChannel::phone ? phoneDailyLimitMessage() : emailDailyLimitMessage();
      break;
    case CodeSendOutcome::tooFrequent: {
      // A `next` of 90 gives 90 seconds; 1,500,000,000 counts as nanoseconds and gives 2.
      const std::int64_t seconds = cooldownWaitSeconds(reply.next);
      verdict.failureText =
          channel == CodeChannel::phone ? phoneCodeCooldownMessage(seconds) : emailCodeCooldownMessage(seconds);
      break;
    }
    case CodeSendOutcome::unrecognised:
      verdict.failureText = systemErrorMessage();
      break;
  }
  return verdict;
}

}  // namespace app
