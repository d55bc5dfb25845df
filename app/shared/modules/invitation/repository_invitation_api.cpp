/*
 * Looks up the UserRepository afresh on each call and passes it the code through runSilently with
 * an empty CallContext. Preview and redeem differ only in the repository method they reach. With
 * no repository registered, either one returns a failed ApiResult instead of making a call.
 */
#include "app/shared/modules/invitation/repository_invitation_api.h"

#include "app/kit/locator.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace app {

namespace {

const QString kNoRepository = QStringLiteral("repository unavailable");

}  // namespace

// The code is moved into the repository call, so it is spent once that call is made.
kit::Task<ApiResult<RepositoryInvitationApi::Preview>> RepositoryInvitationApi::preview(QString code) {
  auto repository = kit::Locator::instance().find<UserRepository>();
  if (!repository) co_return ApiResult<Preview>::failure(kNoRepository);
  auto call = neterrors::runSilently(neterrors::CallContext{}, [&](neterrors::CallContext context) {
    return repository->invitationPreview(std::move(code), std::move(context));
  });
  co_return co_await call;
}

kit::Task<ApiResult<RepositoryInvitationApi::Redeemed>> RepositoryInvitationApi::redeem(QString code) {
  auto repository = kit::Locator::instance().find<UserRepository>();
  if (!repository) co_return ApiResult<Redeemed>::failure(kNoRepository);
  auto call = neterrors::runSilently(neterrors::CallContext{}, [&](neterrors::CallContext context) {
    return repository->invitationRedeem(std::move(code), std::move(context));
  });
  co_return co_await call;
}

}  // namespace app
