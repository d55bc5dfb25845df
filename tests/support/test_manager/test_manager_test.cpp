// The test manager itself: transports, recording and scripting.

#include "tests/support/test_manager/test_manager.h"

#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/shared/net/received_message.h"
#include "tests/support/test_manager/superset.pb.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

namespace pb = manager::v25::client;
using testmanager::ClientSecurity;
using testmanager::Options;
using testmanager::Reply;
using testmanager::StreamStep;
using testmanager::TestManager;
using testmanager::Transport;
using namespace std::chrono_literals;

Options withTransport(Transport transport) {
  Options options;
  options.transport = transport;
  return options;
}

// A grpc::ClientContext can be neither copied nor moved and serves a single call, so it comes back
// in a unique_ptr and each call takes a new one. The deadline is a point in time fixed here, not
// when the call starts: whatever the test does in between, connecting included, uses it up.
std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds timeout = 10s) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + timeout);
  return ctx;
}

// The status is the whole result; the empty response is dropped. The call keeps gRPC's default of
// not waiting for readiness, so a connection that fails ends it with UNAVAILABLE well before the
// deadline, while one that hangs in the set-up runs into DEADLINE_EXCEEDED. The transport tests
// tell their cases apart by these two codes.
grpc::Status ping(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds timeout = 10s) {
  auto stub = pb::YarvClient::NewStub(channel);
  pb::Empty response;
  auto ctx = context(timeout);
  return stub->Ping(ctx.get(), pb::Empty(), &response);
}

TEST(TestManagerTransport, TlsWithInjectedRootsWorksByNameAndByAddress) {
  TestManager manager(withTransport(Transport::tls));
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  EXPECT_TRUE(ping(manager.channel(ClientSecurity::tlsByName)).ok());
  EXPECT_TRUE(ping(manager.channel(ClientSecurity::tlsByAddress)).ok());
  // TLS only: a plaintext client gets nowhere.
  EXPECT_EQ(ping(manager.channel(ClientSecurity::plaintext), 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
  // Only the two TLS pings count. The plaintext attempt failed below the RPC layer, so there was
  // no call to record.
  EXPECT_EQ(manager.callCount("Ping"), 2u);
}

TEST(TestManagerTransport, UntrustedCertificateFailsTheHandshake) {
  TestManager manager(withTransport(Transport::untrustedTls));
  ASSERT_TRUE(manager.start());
  // Both ways of verifying are tried, since either the name or the address could match in a
  // certificate whose issuer is unknown to the client. The handshake has to fail on the issuer in
  // both cases, and the zero count below shows that no RPC got through.
  EXPECT_EQ(ping(manager.channel(ClientSecurity::tlsByName), 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(ping(manager.channel(ClientSecurity::tlsByAddress), 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(manager.callCount(), 0u);
}

TEST(TestManagerTransport, PlaintextOnlyRefusesTls) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  // This ping proves that the manager is up and answering, so the failure on the next line can
  // only come from the client speaking TLS to a plaintext port.
  EXPECT_TRUE(ping(manager.channel()).ok());
  EXPECT_EQ(ping(manager.channel(ClientSecurity::tlsByName), 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST(TestManagerTransport, RefusedAndUnansweredConnections) {
  TestManager refusing(withTransport(Transport::refuse));
  ASSERT_TRUE(refusing.start());
  // start() succeeds and a port is assigned even though nothing listens on it; without a port
  // number, channel() would have no address to be refused at.
  ASSERT_NE(refusing.port(), 0);
  EXPECT_EQ(ping(refusing.channel(), 5s).error_code(), grpc::StatusCode::UNAVAILABLE);

  TestManager silent(withTransport(Transport::blackhole));
  ASSERT_TRUE(silent.start());
  // The connection is accepted but the HTTP/2 set-up is not answered, so the channel stays in its
  // connecting state and the call waits there. The deadline is what ends it, and 300 ms keeps that
  // wait short.
  EXPECT_EQ(ping(silent.channel(), 300ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(silent.callCount(), 0u);

  // The same manager can switch to answering on the same port.
  const uint16_t port = silent.port();
  // The manager is running, so this call also restarts it. The port was read beforehand because
  // options.port is 0 here: the check shows that the number picked at the first start is kept, not
  // picked anew.
  ASSERT_TRUE(silent.setTransport(Transport::plaintext));
  EXPECT_EQ(silent.port(), port);
  EXPECT_TRUE(ping(silent.channel()).ok());
}

TEST(TestManagerTransport, SeveralLoopbackAddressesOnOneChosenPort) {
  // The return value is copied before the probe is destroyed, and its destructor frees the port,
  // so the number is known and unused when the manager below asks for it. EXPECT_TRUE is used
  // because gtest's ASSERT macros return void and do not compile in a lambda that returns a value.
  const uint16_t chosen = [] {
    TestManager probe;
    EXPECT_TRUE(probe.start());
    return probe.port();  // free again once the probe stops
  }();
  Options options;
  options.hosts = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  options.port = chosen;
  TestManager manager(options);
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  EXPECT_EQ(manager.port(), chosen);
  // The pings block and run one after another, so the calls are recorded in host order: calls[1]
  // below must be the one that came in through 127.0.0.2. The index is printed on failure to tell
  // which address did not answer.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(ping(manager.channel(ClientSecurity::plaintext, i)).ok()) << i;
  }
  const auto calls = manager.calls("Ping");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].localAddress, "127.0.0.1:" + std::to_string(chosen));
  EXPECT_EQ(calls[1].localAddress, "127.0.0.2:" + std::to_string(chosen));
  EXPECT_EQ(calls[2].localAddress, "127.0.0.3:" + std::to_string(chosen));

  // A second manager cannot take the same port.
  TestManager clash(options);
  // The options name a fixed port, so this manager cannot move to a free one while the first still
  // holds it. The failure has to come back as false with a reason in the string.
  EXPECT_FALSE(clash.start(&error));
  EXPECT_FALSE(error.empty());
}

TEST(TestManagerTransport, StopsAndRestartsOnTheSamePort) {
  TestManager manager(withTransport(Transport::tls));
  ASSERT_TRUE(manager.start());
  const uint16_t port = manager.port();
  // This one channel is kept for the whole test. Its target holds the port number, so it can only
  // find the manager again if the restart uses the same port.
  auto channel = manager.channel(ClientSecurity::tlsByName);
  ASSERT_TRUE(ping(channel).ok());

  manager.stop();
  // The channel was connected a moment ago, so this also shows that stop() closes established
  // connections and does not merely refuse new ones.
  EXPECT_EQ(ping(channel, 2s).error_code(), grpc::StatusCode::UNAVAILABLE);
  std::string error;
  ASSERT_TRUE(manager.start(&error)) << error;
  EXPECT_EQ(manager.port(), port);
  // The same channel reconnects (fail fast off, so it waits for the connection).
  auto stub = pb::YarvClient::NewStub(channel);
  auto ctx = context();
  // After the failed ping the channel may be backing off before its next attempt, and an ordinary
  // call would fail at once in that state. With this flag the call is queued until the channel is
  // connected, bounded by the 10 s deadline of the context.
  ctx->set_wait_for_ready(true);
  pb::Empty response;
  EXPECT_TRUE(stub->Ping(ctx.get(), pb::Empty(), &response).ok());
}

TEST(TestManagerTransport, KeepAlivePingsWithoutCallsKeepTheConnection) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  grpc::ChannelArguments arguments;
  // A ping is due every 50 ms and has 5 s to be acknowledged, so a slow machine does not look like
  // a dead connection. The two settings below are needed as well: one allows pings while no call
  // is open, the other, with 0, lifts the limit on pings sent without data. Without them the
  // client itself would hold the pings back.
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 50);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 5000);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  auto channel = manager.channel(ClientSecurity::plaintext, 0, arguments);
  ASSERT_TRUE(ping(channel).ok());
  // Many pings go out while no call runs; a manager that minded would close the connection.
  std::this_thread::sleep_for(600ms);
  // The argument false asks for the state without starting a connection attempt, so the check
  // cannot itself revive a channel that had gone idle. In 600 ms there is room for about a dozen
  // pings.
  EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
  EXPECT_EQ(manager.connectionCount(), 1u);
  EXPECT_TRUE(ping(channel).ok());
}

TEST(TestManagerRecording, RecordsPathMetadataDeadlineRequestAndArrival) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  auto stub = pb::YarvClient::NewStub(manager.channel());
  // Taken before the first call as the lower bound for arrivedAt. Both use the system clock, which
  // is what makes them comparable.
  const auto before = std::chrono::system_clock::now();

  pb::Device::RenameReq rename;
  rename.set_deviceid("d1");
  rename.set_newname("Laptop");
  auto ctx = context(5s);
  ctx->AddMetadata("authorization", "raw-token");
  ctx->AddMetadata("x-extra", "1");
  pb::Empty response;
  ASSERT_TRUE(stub->DeviceRename(ctx.get(), rename, &response).ok());

  // A bare context in place of context(), because this call must carry no deadline and no
  // metadata: the checks on calls[1] expect both to be absent, not zero or empty.
  grpc::ClientContext noDeadline;
  pb::Device::List devices;
  ASSERT_TRUE(stub->DeviceList(&noDeadline, pb::Empty(), &devices).ok());

  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& first = calls[0];
  EXPECT_EQ(first.path, "/manager.v25.client.YarvClient/DeviceRename");
  EXPECT_EQ(first.rpc, "DeviceRename");
  EXPECT_EQ(first.authorization(), "raw-token");
  EXPECT_EQ(first.metadataValue("x-extra"), "1");
  ASSERT_TRUE(first.deadline.has_value());
  ASSERT_TRUE(first.timeoutAtArrival().has_value());
  // Time has passed between setting the 5 s deadline and the arrival, so the remaining timeout
  // lies above 0 and at most at 5000 ms. An exact value would depend on the load of the machine.
  EXPECT_GT(*first.timeoutAtArrival(), 0ms);
  EXPECT_LE(*first.timeoutAtArrival(), 5000ms);
  EXPECT_GE(first.arrivedAt, before);
  const auto request = first.request<pb::Device::RenameReq>();
  EXPECT_EQ(request.deviceid(), "d1");
  EXPECT_EQ(request.newname(), "Laptop");

  EXPECT_EQ(calls[1].rpc, "DeviceList");
  EXPECT_FALSE(calls[1].authorization().has_value());
  EXPECT_FALSE(calls[1].deadline.has_value());
  // The calls were made one after the other, so their order in the list and their arrival times
  // must agree. Equal times are allowed, as the clock may not tick in between.
  EXPECT_LE(calls[0].arrivedAt, calls[1].arrivedAt);
}

TEST(TestManagerScripting, FailsNTimesThenAnswers) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  pb::User::Info info;
  info.set_accountid("acct-7");
  // The order of use is what counts: calls 1 and 2 take the two counted failures, and calls 3 and
  // 4 fall through to the standing reply, which is not used up.
  manager.on("UserGet")
      .times(2, Reply::status(grpc::StatusCode::UNAVAILABLE, "try later"))
      .reply(Reply::answer(info));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  for (int i = 0; i < 2; ++i) {
    pb::User::Info out;
    auto ctx = context();
    const auto status = stub->UserGet(ctx.get(), pb::Empty(), &out);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(status.error_message(), "try later");
  }
  for (int i = 0; i < 2; ++i) {
    pb::User::Info out;
    auto ctx = context();
    ASSERT_TRUE(stub->UserGet(ctx.get(), pb::Empty(), &out).ok());
    EXPECT_EQ(out.accountid(), "acct-7");
  }
  // Unscripted calls answer an empty message.
  pb::Network::List networks;
  auto ctx = context();
  EXPECT_TRUE(stub->ClientListNetworks(ctx.get(), pb::Empty(), &networks).ok());
  // An empty message is a valid encoding of any reply type, so the call succeeds and the list
  // simply has no entries.
  EXPECT_EQ(networks.network_size(), 0);
}

TEST(TestManagerScripting, ErrorEnvelopesWellFormedAndMalformed) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  // The values are, in order, the code, the meta map, the reason and the trace id, as the JSON
  // checks below show. The limit is a string and must arrive as "3", not as the number 3.
  testmanager::ErrorEnvelope envelope{"shared.account.disabled", {{"limit", "3"}}, "disabled by admin", "t-1"};
  manager.on("UserGet")
      .once(Reply::error(grpc::StatusCode::PERMISSION_DENIED, envelope))
      .once(Reply::status(grpc::StatusCode::INTERNAL, R"({"reason":5})"))
      .once(Reply::status(grpc::StatusCode::INTERNAL, "{not json"));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  std::vector<grpc::Status> statuses;
  for (int i = 0; i < 3; ++i) {
    pb::User::Info out;
    auto ctx = context();
    // Each call uses up one reply, so statuses[i] belongs to the i-th once() above. Reply::status
    // passes its text through untouched, which is how the two malformed messages reach the client
    // exactly as written.
    statuses.push_back(stub->UserGet(ctx.get(), pb::Empty(), &out));
  }
  EXPECT_EQ(statuses[0].error_code(), grpc::StatusCode::PERMISSION_DENIED);
  const auto json = nlohmann::json::parse(statuses[0].error_message());
  EXPECT_EQ(json["code"], "shared.account.disabled");
  EXPECT_EQ(json["meta"]["limit"], "3");
  EXPECT_EQ(json["reason"], "disabled by admin");
  EXPECT_EQ(json["trace_id"], "t-1");
  EXPECT_EQ(statuses[1].error_message(), R"({"reason":5})");
  EXPECT_EQ(statuses[2].error_message(), "{not json");
}

TEST(TestManagerScripting, DelayPastTheDeadlineAndDroppedConnection) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  manager.on("UserGet").once(Reply::pastDeadline()).once(Reply::dropConnection());
  auto channel = manager.channel();
  // Connected first: the 200 ms deadline is for the call. Spent on the set-up under
  // load, the call never reached the manager and the next one took its reply.
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10)));
  auto stub = pb::YarvClient::NewStub(channel);
  pb::User::Info out;
  // Created only after the channel is connected, since the 200 ms run from this line.
  auto late = context(200ms);
  EXPECT_EQ(stub->UserGet(late.get(), pb::Empty(), &out).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  auto dropped = context();
  EXPECT_EQ(stub->UserGet(dropped.get(), pb::Empty(), &out).error_code(), grpc::StatusCode::UNAVAILABLE);
  // The manager carries on. Calls that race the client noticing the closed
  // connection may still fail on it; a later one goes out on a new connection.
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    auto again = context();
    answered = stub->UserGet(again.get(), pb::Empty(), &out).ok();
  }
  EXPECT_TRUE(answered);
  // Three calls surely arrived: the late one, the dropped one and the one that was answered.
  // Retries that failed on the old connection may or may not have reached the manager, so only a
  // lower bound can be checked.
  EXPECT_GE(manager.callCount("UserGet"), 3u);
}

TEST(TestManagerScripting, HandlerDecidesFromTheRecordedCall) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  // The handler runs on a thread of the manager, so it works only from the recorded call and
  // captures nothing of the test. For "abc" it answers "space of abc"; for "bad" it returns
  // NOT_FOUND. Both branches return a Reply, so the lambda needs no explicit return type.
  manager.on("InvitationPreview").handle([](const testmanager::RecordedCall& call) {
    const auto code = call.request<pb::Invitation::Code>().code();
    if (code == "bad") return Reply::error(grpc::StatusCode::NOT_FOUND, "shared.invitation.not_found");
    pb::Invitation::Preview preview;
    preview.set_spacename("space of " + code);
    return Reply::answer(preview);
  });
  auto stub = pb::YarvClient::NewStub(manager.channel());
  pb::Invitation::Code code;
  code.set_code("abc");
  pb::Invitation::Preview preview;
  auto ctx = context();
  ASSERT_TRUE(stub->InvitationPreview(ctx.get(), code, &preview).ok());
  EXPECT_EQ(preview.spacename(), "space of abc");
  code.set_code("bad");
  auto ctx2 = context();
  EXPECT_EQ(stub->InvitationPreview(ctx2.get(), code, &preview).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST(TestManagerScripting, SupersetAnswersCarryFieldsTheClientDoesNotDefine) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  // Built from a different, wider schema than the one the client is compiled with. The manager
  // sends it on the same RPC, so the client parses these bytes with its own, narrower type.
  orbelan::test::superset::Connection::Stream newer;
  newer.set_action(orbelan::test::superset::Connection::Stream::ACTION_FUTURE_FAR);
  newer.set_notice("n");
  newer.set_timestamp(3);
  manager.on("ClientConnectTunnel").reply(Reply::stream({StreamStep::frame(newer)}));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  grpc::ClientContext ctx;
  auto reader = stub->ClientConnectTunnel(&ctx, pb::Connection::CreateReq());
  pb::Connection::Stream frame;
  ASSERT_TRUE(reader->Read(&frame));
  EXPECT_FALSE(frame.GetReflection()->GetUnknownFields(frame).empty());
  // Until here the frame still carries what the client's type does not define, as unknown fields.
  // After this step the action from the future reads as ACTION_NO_ACTION, while the known
  // timestamp keeps its value of 3.
  net::settleReceived(frame);
  EXPECT_EQ(frame.action(), pb::Connection::Stream::ACTION_NO_ACTION);
  EXPECT_EQ(frame.timestamp(), 3);
  EXPECT_FALSE(reader->Read(&frame));
  EXPECT_TRUE(reader->Finish().ok());
}

// With used at 0 the traffic statistics are left unset, because merely calling the mutable
// accessor would make the sub-message present. The timestamp is a fixed 1, so frames differ only
// in what a test passes in.
pb::Connection::Stream streamFrame(pb::Connection::Stream::Action action, int64_t used = 0) {
  pb::Connection::Stream frame;
  frame.set_action(action);
  frame.set_timestamp(1);
  if (used != 0) frame.mutable_trafficstats()->set_trafficused(used);
  return frame;
}

TEST(TestManagerStreams, ConnectTunnelFramesThenMidStreamFailures) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  const std::vector<StreamStep> frames = {
      StreamStep::frame(streamFrame(pb::Connection::Stream::ACTION_CONNECT)),
      StreamStep::frame(streamFrame(pb::Connection::Stream::ACTION_UPDATE_STATS, 42))};
  manager.on("ClientConnectTunnel")
      .once(Reply::stream(frames, Reply::error(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked")))
      .once(Reply::stream(frames, Reply::dropConnection()));
  auto stub = pb::YarvClient::NewStub(manager.channel());

  // The expected codes stand in the order of the two once() replies above: the first stream ends
  // with an error status, the second with a cut connection, which the client sees as UNAVAILABLE.
  for (const auto expected : {grpc::StatusCode::UNAUTHENTICATED, grpc::StatusCode::UNAVAILABLE}) {
    grpc::ClientContext ctx;
    pb::Connection::CreateReq request;
    request.set_accesstoken("in-request");
    auto reader = stub->ClientConnectTunnel(&ctx, request);
    std::vector<pb::Connection::Stream> received;
    pb::Connection::Stream frame;
    while (reader->Read(&frame)) received.push_back(frame);
    // Both frames must arrive before the failure shows, also when the connection is dropped: the
    // ending is applied after the frames and must not swallow them.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].action(), pb::Connection::Stream::ACTION_CONNECT);
    EXPECT_EQ(received[1].trafficstats().trafficused(), 42);
    EXPECT_EQ(reader->Finish().error_code(), expected);
  }
  const auto calls = manager.calls("ClientConnectTunnel");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request<pb::Connection::CreateReq>().accesstoken(), "in-request");
  // The token travelled inside the request message, not in the metadata, so the recorded call has
  // no authorization although the request carries one.
  EXPECT_FALSE(calls[0].authorization().has_value());
  EXPECT_FALSE(calls[0].deadline.has_value());
}

TEST(TestManagerStreams, LiveStreamIsDrivenByTheTest) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  manager.on("ClientConnectTunnel")
      .reply(Reply::liveStream({StreamStep::frame(streamFrame(pb::Connection::Stream::ACTION_CONNECT))}));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  grpc::ClientContext ctx;
  auto reader = stub->ClientConnectTunnel(&ctx, pb::Connection::CreateReq());
  pb::Connection::Stream frame;
  ASSERT_TRUE(reader->Read(&frame));
  EXPECT_EQ(frame.action(), pb::Connection::Stream::ACTION_CONNECT);

  // openStream waits until the manager has the stream, so the test needs no sleep of its own. It
  // can still give up after its timeout, hence the null check before the pointer is used.
  auto stream = manager.openStream("ClientConnectTunnel");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->send(streamFrame(pb::Connection::Stream::ACTION_UPDATE_STATS, 7)));
  ASSERT_TRUE(reader->Read(&frame));
  EXPECT_EQ(frame.trafficstats().trafficused(), 7);
  stream->send(streamFrame(pb::Connection::Stream::ACTION_DISCONNECT));
  // The frame sent just before is still delivered: finish() ends the stream behind it, so the
  // client reads DISCONNECT first and only then the end.
  stream->finish(grpc::StatusCode::OK);
  ASSERT_TRUE(reader->Read(&frame));
  EXPECT_EQ(frame.action(), pb::Connection::Stream::ACTION_DISCONNECT);
  EXPECT_FALSE(reader->Read(&frame));
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_TRUE(stream->ended());
  EXPECT_FALSE(stream->send(frame));
}

TEST(TestManagerStreams, ClientCancellingALiveStreamEndsIt) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  manager.on("ClientConnectTunnel").reply(Reply::liveStream());
  auto stub = pb::YarvClient::NewStub(manager.channel());
  grpc::ClientContext ctx;
  auto reader = stub->ClientConnectTunnel(&ctx, pb::Connection::CreateReq());
  // Fetched before cancelling on purpose. It proves that the call has arrived and is open; a
  // cancel sent earlier could overtake the call, and there would be no stream to watch.
  auto stream = manager.openStream("ClientConnectTunnel");
  ASSERT_NE(stream, nullptr);
  ctx.TryCancel();
  pb::Connection::Stream frame;
  EXPECT_FALSE(reader->Read(&frame));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  // The client's Finish() returns without waiting for the manager to hear of the cancel, so
  // ended() may turn true a little later. The loop polls for up to about 5 s (500 times 10 ms) and
  // leaves as soon as it does.
  for (int i = 0; i < 500 && !stream->ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stream->ended());
}

pb::File chunkFrame(const std::string& bytes) {
  pb::File frame;
  frame.set_chunk(bytes);
  return frame;
}

TEST(TestManagerStreams, UploadRecordsFramesAndCanFailMidStream) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  pb::File::Id id;
  id.set_id("file-1");
  pb::File::Id second;
  second.set_id("file-2");
  // One reply per block below, in order. The first two wait for the end of the client's frames;
  // the third answers after one frame, while the client is still sending.
  manager.on("UploadFile")
      .once(Reply::answer(id))
      .once(Reply::answer(second))
      .once(Reply::afterFrames(1, Reply::error(grpc::StatusCode::RESOURCE_EXHAUSTED, "shared.file.size_exceeded")));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  {
    grpc::ClientContext ctx;
    pb::File::Id out;
    // The writer keeps using ctx and out until Finish() has returned, and out holds the answer
    // only from then on. Declaring the writer last makes it go out of scope first.
    auto writer = stub->UploadFile(&ctx, &out);
    pb::File metadata;
    metadata.mutable_metadata()->set_filename("a.png");
    metadata.mutable_metadata()->set_md5("0123");
    ASSERT_TRUE(writer->Write(metadata));
    ASSERT_TRUE(writer->Write(chunkFrame("abc")));
    ASSERT_TRUE(writer->Write(chunkFrame("de")));
    // Tells the manager that no more frames follow, which is what makes the recorded request
    // complete.
    ASSERT_TRUE(writer->WritesDone());
    ASSERT_TRUE(writer->Finish().ok());
    EXPECT_EQ(out.id(), "file-1");
  }
  const auto upload = manager.calls("UploadFile").at(0);
  // The metadata frame and the two chunks are recorded separately, and the index counts from 0:
  // request 0 is the metadata and request 2 the chunk "de".
  ASSERT_EQ(upload.requests.size(), 3u);
  EXPECT_TRUE(upload.requestComplete);
  EXPECT_EQ(upload.request<pb::File>(0).metadata().filename(), "a.png");
  EXPECT_EQ(upload.request<pb::File>(2).chunk(), "de");
  {
    // A stream that ends at once still gets its answer.
    grpc::ClientContext ctx;
    pb::File::Id out;
    auto writer = stub->UploadFile(&ctx, &out);
    ASSERT_TRUE(writer->WritesDone());
    ASSERT_TRUE(writer->Finish().ok());
    EXPECT_EQ(out.id(), "file-2");
    EXPECT_TRUE(manager.calls("UploadFile").at(1).requests.empty());
  }
  {
    grpc::ClientContext ctx;
    pb::File::Id out;
    auto writer = stub->UploadFile(&ctx, &out);
    ASSERT_TRUE(writer->Write(chunkFrame("x")));
    // The manager fails the call after the first frame; later writes may or may not go out.
    for (int i = 0; i < 50 && writer->Write(chunkFrame(std::string(1024, 'y'))); ++i) {
    }
    // The result is ignored because the call may already be over, in which case this fails just as
    // a late write does. Finish() returns the manager's status either way.
    writer->WritesDone();
    EXPECT_EQ(writer->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  }
}

TEST(TestManagerStreams, DownloadSendsScriptedFramesWithAMidStreamFailure) {
  TestManager manager;
  ASSERT_TRUE(manager.start());
  pb::File metadata;
  metadata.mutable_metadata()->set_filename("shot.png");
  manager.on("DownloadFile")
      .once(Reply::stream({StreamStep::frame(metadata), StreamStep::frame(chunkFrame("ab")),
                           StreamStep::frame(chunkFrame("cd"))}))
      .once(Reply::stream({StreamStep::frame(chunkFrame("ab"))},
                          Reply::status(grpc::StatusCode::INTERNAL, "disk")));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  // Returns the joined chunks and hands the final status out through the pointer, so a test can
  // check what arrived before a failure. The metadata frame adds nothing, as its chunk() is empty:
  // the first download gives "" + "ab" + "cd" = "abcd".
  auto download = [&](grpc::Status* status) {
    auto ctx = context();
    ctx->AddMetadata("authorization", "tok");
    pb::File::DownloadReq request;
    request.set_accesstoken("tok");
    request.set_module(pb::File::DownloadReq::MODULE_FEEDBACK);
    auto reader = stub->DownloadFile(ctx.get(), request);
    std::string content;
    pb::File frame;
    while (reader->Read(&frame)) content += frame.chunk();
    *status = reader->Finish();
    return content;
  };
  grpc::Status status;
  EXPECT_EQ(download(&status), "abcd");
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(download(&status), "ab");
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(manager.calls("DownloadFile").at(0).authorization(), "tok");
}

TEST(TestManagerQt, CallbackCallsCompleteOnTheQtLoop) {
  // QCoreApplication keeps a reference to argc, so the variable has to be declared before the
  // application and outlive it.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  TestManager manager;
  ASSERT_TRUE(manager.start());
  pb::User::Info info;
  info.set_username("qt");
  manager.on("UserGet").reply(Reply::delayed(20ms, Reply::answer(info)));
  auto stub = pb::YarvClient::NewStub(manager.channel());
  // The context, the request and the response must stay alive until the callback has run. They are
  // locals of the test, and app.exec() below holds the function open until then.
  grpc::ClientContext ctx;
  pb::User::Info out;
  grpc::Status status;
  bool delivered = false;
  const pb::Empty request;
  stub->async()->UserGet(&ctx, &request, &out, [&](grpc::Status s) {
    // Runs on a gRPC thread: hand the result to the Qt loop.
    QMetaObject::invokeMethod(&app, [&, s] {
      status = s;
      delivered = true;
      // Called from inside the queued lambda, after both results are stored, so exec() cannot
      // return before they are set. Being queued, it also works if the answer arrives before
      // exec() has started: the event waits for the loop.
      QCoreApplication::quit();
    }, Qt::QueuedConnection);
  });
  app.exec();
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(out.username(), "qt");
  EXPECT_EQ(manager.callCount("UserGet"), 1u);
}

}  // namespace
