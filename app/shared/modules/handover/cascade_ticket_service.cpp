/*
 * Requests a ticket through the user repository and reduces the outcome to a ticket, an error
 * message or neither. Failures are logged and returned, so a caller has to test both optionals.
 */
#include "app/shared/modules/handover/cascade_ticket_service.h"

#include "app/kit/locator.h"
#include "app/shared/common/errors/error_code_messages.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace app {

kit::Task<CascadeTicketResult> CascadeTicketService::request() {
  auto repository = kit::Locator::instance().find<UserRepository>();
  if (!repository) {
    logUtil().error(QStringLiteral("Cascade ticket unavailable: repository missing"), QStringLiteral("NetworkSpace"));
    co_return CascadeTicketResult{};
  }
  auto call = neterrors::runSilently(neterrors::CallContext{}, [&](neterrors::CallContext context) {
    return repository->authRequestCascadeToken(std::move(context));
  });
  const ApiResult<manager::v25::client::Auth::CascadeTicket> result = co_await call;
  CascadeTicketResult out;
  if (!result.isSuccess || !result.data) {
    const QString code = result.errorCode.value_or(QString());
    logUtil().error(QStringLiteral("Cascade ticket request failed code=") + code, QStringLiteral("NetworkSpace"));
    const QString message = result.message.value_or(QString());
    // The message is passed on only when its code is known and the text is not empty; in other
    // failures both fields stay unset.
    if (!code.isEmpty() && errors::ErrorCodeMessages::hasCode(code) && !message.isEmpty()) out.errorMessage = message;
    co_return out;
  }
  const QString ticket = QString::fromStdString(result.data->ticket());
  // A successful reply with an empty ticket also yields an unset one, so a ticket that is present
  // is never empty.
  if (!ticket.isEmpty()) out.ticket = ticket;
  co_return out;
}

}  // namespace app
