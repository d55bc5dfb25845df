// The invitation flow's two manager calls, made silently: the flow shows its own
// texts. A redeem is never repeated by the repository.
#pragma once

#include <QString>

#include "app/kit/future.h"
#include "app/shared/net/repository/api_result.h"
#include "app/shared/generated/manager_client.pb.h"

namespace app {

class RepositoryInvitationApi {
 public:
  using Preview = manager::v25::client::Invitation::Preview;
  using Redeemed = manager::v25::client::Invitation::Redeemed;

  static kit::Task<ApiResult<Preview>> preview(QString code);
  static kit::Task<ApiResult<Redeemed>> redeem(QString code);
};

}  // namespace app
