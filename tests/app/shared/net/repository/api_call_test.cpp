#include "app/shared/net/repository/base_repository.h"

#include "tests/app/shared/net/repository/call_layer_fixture.h"

namespace calltest {
namespace {

namespace pb = manager::v25::client;
using app::ApiResult;
using app::BaseRepository;
using app::YarvAsync;
using testmanager::Reply;

class ApiCallTest : public CallLayerFixture {
 protected:
  ApiResult<pb::User_Info> userGet(BaseRepository& repo, app::ApiCallOptions options = {}) {
    const auto callOptions = BaseRepository::timeOuteOptions();
    app::StubCall<pb::User_Info> call = [callOptions](std::shared_ptr<app::YarvStub> stub) {
      return app::callUnary(std::move(stub), &YarvAsync::UserGet, pb::Empty(), callOptions);
    };
    return await(repo.apiCall(call, QStringLiteral("userGet"), options)).value();
  }
};

TEST_F(ApiCallTest, AnsweredCallIsASuccessWithTheResponse) {
  signIn();
  pb::User_Info info;
  info.set_username("ada");
  manager->on("UserGet").once(Reply::answer(info));
  BaseRepository repo(*client);
  const auto result = userGet(repo);
  ASSERT_TRUE(result.isSuccess);
  EXPECT_EQ(result.data->username(), "ada");
  ASSERT_EQ(manager->callCount("UserGet"), 1);
  EXPECT_EQ(manager->calls("UserGet")[0].authorization(), app::UserLoginStorage::getAccessToken().toStdString());
}

}  // namespace
}  // namespace calltest
