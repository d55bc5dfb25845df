/*
 * Runs a gRPC server inside the test process that answers the YarvClient service from scripts,
 * handlers and built-in session replies, and records the calls it can match to a method. Clients
 * reach it through a loopback proxy, which lets a test drop or stall connections. A CallReactor
 * decodes and records the request frames, then a worker thread picks a reply, carries it out and
 * ends the call. Reactor, worker and test share a CallState. Core::mutex comes before
 * CallState::mutex, and opMutex comes before it too; the other way round can deadlock. stop()
 * wakes and joins the workers.
 */
#include "tests/support/test_manager/test_manager.h"

#include "app/shared/generated/manager_client.pb.h"
#include "tests/support/test_manager/answers_under_way.h"
#include "tests/support/test_manager/loopback_proxy.h"
#include "tests/support/test_manager/test_pki.h"

#include <google/protobuf/descriptor.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

namespace testmanager {
namespace {

namespace pb = manager::v25::client;
using google::protobuf::MethodDescriptor;
using Clock = std::chrono::system_clock;

constexpr std::string_view kPathPrefix = "/manager.v25.client.YarvClient/";

const google::protobuf::ServiceDescriptor& yarvService() {
  return *pb::Empty::descriptor()->file()->FindServiceByName("YarvClient");
}

// Cuts /manager.v25.client.YarvClient/Ping down to Ping and leaves a bare Ping as it is, so tests
// may pass either form. An empty name stays empty, which calls() and waitForCalls() take to mean
// any RPC.
std::string rpcName(std::string_view rpcOrPath) {
  const auto slash = rpcOrPath.rfind('/');
  return std::string(slash == std::string_view::npos ? rpcOrPath : rpcOrPath.substr(slash + 1));
}

const MethodDescriptor* methodForPath(std::string_view path) {
  if (path.substr(0, kPathPrefix.size()) != kPathPrefix) return nullptr;
  return yarvService().FindMethodByName(std::string(path.substr(kPathPrefix.size())));
}

// Calls made before an account is signed in, which the session checks leave alone.
bool needsSession(const std::string& rpc) {
  static const std::set<std::string> open = {
      "Ping", "AuthSendCodeToPhone", "AuthSendCodeToEmail", "AuthFlowInit", "AuthFlowGetChallenge",
      "AuthFlowVerify", "AuthFlowMfaSetupInitiate", "AuthFlowMfaSetupConfirm", "AuthFlowMfaVerify",
      "AuthRefreshToken", "AuthPasswordFlowInit", "AuthPasswordFlowSendCode",
      "AuthPasswordFlowVerify", "AuthPasswordFlowComplete", "GetGlobalConfiguration",
      "CampaignListActive", "InvitationPreview"};
  return open.count(rpc) == 0;
}

// Calls that still work while the account is held at the MFA gate.
bool passesMfaGate(const std::string& rpc) { return rpc == "AuthFlowResume" || rpc == "AuthLogout"; }

grpc::ByteBuffer toBuffer(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

std::string fromBuffer(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (buffer.Dump(&slices).ok()) {
    for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return bytes;
}

uint16_t peerPort(const std::string& peer) {
  const auto colon = peer.rfind(':');
  if (colon == std::string::npos) return 0;
  return static_cast<uint16_t>(std::atoi(peer.c_str() + colon + 1));
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads which. The socket
// is closed without listening, so connections to the port are refused, which is what
// Transport::refuse is after. A failed bind gives 0.
uint16_t pickFreePort(const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// ---- scripts ------------------------------------------------------------------

using Choice = std::variant<std::monostate, Reply, Handler>;

// The replies set for one RPC. next() looks at the queue first, then the handler, then the
// standing reply, and returns monostate when there is none of them, so chooseReply falls back to
// sessionReply. The lock is needed because the test may change a script while workers draw from
// it.
class ScriptImpl final : public MethodScript {
 public:
  MethodScript& reply(Reply r) override {
    std::lock_guard lock(mutex_);
    standing_ = std::move(r);
    handler_ = nullptr;
    return *this;
  }
  MethodScript& once(Reply r) override { return times(1, std::move(r)); }
  MethodScript& times(int count, Reply r) override {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) queue_.push_back(r);
    return *this;
  }
  MethodScript& handle(Handler h) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
    return *this;
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    queue_.clear();
    standing_.reset();
    handler_ = nullptr;
  }
  // Takes a queued reply off for good. After reply(A) and times(2, B) the calls get B, B, A, A and
  // so on.
  Choice next() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      Reply r = queue_.front();
      queue_.pop_front();
      return r;
    }
    if (handler_) return handler_;
    if (standing_) return *standing_;
    return std::monostate{};
  }

 private:
  std::mutex mutex_;
  std::deque<Reply> queue_;
  std::optional<Reply> standing_;
  Handler handler_;
};

class CallReactor;

// One call, shared by its reactor, its worker thread and the test (as OpenStream).
struct CallState final : OpenStream {
  struct Command {
    enum class Kind { frame, finish, drop } kind;
    std::string encoded;
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;
  };

  const MethodDescriptor* method = nullptr;
  std::string peer;
  std::uint64_t arrival = 0;  // order of arrival among all calls
  // Owned by itself, not by this state. It is read under mutex, and may be used after the lock is
  // released because gRPC runs OnDone only after Finish, which is claimed once through finishing.
  CallReactor* reactor = nullptr;
  std::function<void(uint16_t)> dropConnectionOf;  // closes the proxied connection
  const std::atomic<bool>* stopping = nullptr;

  mutable std::mutex mutex;
  std::condition_variable changed;
  RecordedCall record;
  bool cancelled = false;
  bool done = false;  // the call is over for gRPC; its reactor is gone
  bool writeDone = false;
  bool writeOk = false;
  bool finishing = false;  // Finish has been (or is being) called
  std::deque<Command> commands;

  std::recursive_mutex opMutex;  // orders read starts against Finish

  const RecordedCall& call() const override { return record; }
  bool send(const google::protobuf::Message& frame) override { return sendBytes(frame.SerializeAsString()); }
  // True means the frame was queued for serveLive, not that it reached the client.
  bool sendBytes(std::string encoded) override {
    Command command{Command::Kind::frame, std::move(encoded), grpc::StatusCode::OK, {}};
    return push(std::move(command));
  }
  void finish(grpc::StatusCode code, std::string message) override {
    push(Command{Command::Kind::finish, {}, code, std::move(message)});
  }
  void dropConnection() override { push(Command{Command::Kind::drop, {}, grpc::StatusCode::OK, {}}); }
  bool ended() const override {
    std::lock_guard lock(mutex);
    return finishing || cancelled || done;
  }
  // Refuses commands once the call is ending, since the worker would have no use for them.
  // Otherwise the notify wakes serveLive, which runs the commands in the order given.
  bool push(Command command) {
    std::lock_guard lock(mutex);
    if (finishing || cancelled || done) return false;
    commands.push_back(std::move(command));
    changed.notify_all();
    return true;
  }
  // Must be called with mutex held, as the wait predicates do; ended() takes the lock itself and
  // would deadlock there. It counts a stopping server as over but leaves out finishing, which
  // callers add where they need it.
  bool over() const { return cancelled || done || (stopping != nullptr && stopping->load()); }

  RecordedCall snapshot() const {
    std::lock_guard lock(mutex);
    return record;
  }
};

}  // namespace

// ---- core ------------------------------------------------------------------------

struct TestManager::Core : std::enable_shared_from_this<TestManager::Core> {
  Options options;
  SessionModel sessions;
  std::atomic<bool> sessionChecks{false};
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // scripts, calls, live streams, server state
  mutable std::condition_variable callsChanged;
  // Entries are held by pointer and are not erased, so the reference that on() returns stays valid
  // while the manager lives; resetScripts empties them in place.
  std::map<std::string, std::unique_ptr<ScriptImpl>> scripts;
  std::map<std::string, Handler> responders;  // answers of unscripted calls
  std::vector<std::shared_ptr<CallState>> calls;
  std::vector<std::shared_ptr<CallState>> liveStreams;  // in order of arrival
  std::uint64_t arrivals = 0;

  std::mutex lifecycle;  // start, stop
  std::unique_ptr<grpc::CallbackGenericService> service;
  std::unique_ptr<grpc::Server> server;
  LoopbackProxy proxy;
  // Zero until a port is set or chosen. stop() leaves it, so a restart listens on the same port
  // and clients find the server again.
  std::atomic<uint16_t> port{0};
  std::atomic<bool> isRunning{false};

  struct Worker {
    std::thread thread;
    // Set as the last act of the thread, so spawn can join such a thread without waiting long. It
    // is shared because entries move about in the vector while the thread runs.
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex workersMutex;
  std::vector<Worker> workers;

  ScriptImpl& script(const std::string& rpc) {
    std::lock_guard lock(mutex);
    auto& slot = scripts[rpc];
    if (!slot) slot = std::make_unique<ScriptImpl>();
    return *slot;
  }

  void addCall(const std::shared_ptr<CallState>& state) {
    std::lock_guard lock(mutex);
    state->arrival = ++arrivals;
    calls.push_back(state);
    callsChanged.notify_all();
  }

  // requestComplete changes under the call's own mutex, but waitForCalls waits on this one. Taking
  // it before the notify keeps the change from slipping in between the waiter's check and its
  // sleep.
  void requestChanged() {
    std::lock_guard lock(mutex);
    callsChanged.notify_all();
  }

  void addLiveStream(const std::shared_ptr<CallState>& state) {
    std::lock_guard lock(mutex);
    insertLiveStream(state);
    callsChanged.notify_all();
  }

  // Call threads reach this in any order; openStream(rpc, i) means the i-th to arrive.
  void insertLiveStream(const std::shared_ptr<CallState>& state) {
    // Finds the place after the last stream that arrived no later: with arrivals 1 and 3 listed, 2
    // goes between them.
    auto at = std::upper_bound(liveStreams.begin(), liveStreams.end(), state->arrival,
                               [](std::uint64_t arrival, const auto& other) { return arrival < other->arrival; });
    liveStreams.insert(at, state);
  }

  void spawn(std::function<void()> work) {
    std::lock_guard lock(workersMutex);
    // Threads of calls that are over are joined here, so a long test keeps few.
    for (auto& worker : workers) {
      if (worker.finished->load() && worker.thread.joinable()) worker.thread.join();
    }
    std::erase_if(workers, [](const Worker& worker) { return !worker.thread.joinable(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::thread([work = std::move(work), finished] {
                               work();
                               finished->store(true);
                             }),
                             finished});
  }

  void runCall(std::shared_ptr<CallState> state);
  Reply chooseReply(CallState& state);
  Reply sessionReply(CallState& state, const RecordedCall& record);
  void execute(CallState& state, const Reply& reply);
  void finishCall(CallState& state, const grpc::Status& status, const std::string* lastMessage = nullptr);
  bool write(CallState& state, const std::string& bytes);
  void drop(CallState& state);
  void waitUntilOver(CallState& state, std::optional<std::chrono::milliseconds> limit);
  void serveLive(CallState& state);
};

namespace {

// One reactor per call, running on gRPC's threads, so its callbacks record and signal but leave
// waiting to the worker. It deletes itself in OnDone; the CallState outlives it for the worker and
// the test.
class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(grpc::GenericCallbackServerContext* context, std::shared_ptr<TestManager::Core> core)
      : core_(std::move(core)), state_(std::make_shared<CallState>()) {
    state_->method = methodForPath(context->method());
    if (state_->method == nullptr) {
      state_->finishing = true;
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + context->method()));
      return;
    }
    state_->reactor = this;
    state_->stopping = &core_->stopping;
    state_->peer = context->peer();
    // core_->calls holds this state, so a strong pointer in the function would make the core keep
    // itself alive.
    std::weak_ptr<TestManager::Core> weak = core_;
    state_->dropConnectionOf = [weak](uint16_t port) {
      if (auto core = weak.lock()) core->proxy.dropByUpstreamPort(port);
    };
    RecordedCall& r = state_->record;
    r.path = context->method();
    r.rpc = rpcName(r.path);
    r.arrivedAt = Clock::now();
    r.localAddress = core_->proxy.publicAddressOf(peerPort(state_->peer));
    for (const auto& [key, value] : context->client_metadata()) {
      r.metadata.emplace_back(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    const gpr_timespec raw = context->raw_deadline();
    if (gpr_time_cmp(raw, gpr_inf_future(raw.clock_type)) != 0) {
      r.deadline = context->deadline();
    }
    // Must come before the worker and the first read: the read's callback wakes tests that look
    // for the call in the list, serveLive looks it up there too, and insertLiveStream sorts by the
    // arrival number given here.
    core_->addCall(state_);
    if (state_->method->client_streaming()) {
      startWorker();  // it waits for the frames it needs
    }
    std::lock_guard op(state_->opMutex);
    StartRead(&readBuffer_);
  }

  // Runs once per read. A unary or server-streaming call gets one read, whose message starts the
  // worker; a client stream reads on until the client closes its side, while its worker has run
  // since the constructor. ok is false when no message came.
  void OnReadDone(bool ok) override {
    const bool clientStream = state_->method->client_streaming();
    if (ok) {
      auto message = std::shared_ptr<google::protobuf::Message>(
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(state_->method->input_type())->New());
      const bool decoded = message->ParseFromString(fromBuffer(readBuffer_));
      bool first = false;
      {
        std::lock_guard lock(state_->mutex);
        if (decoded) state_->record.requests.push_back(message);
        first = state_->record.requests.size() == 1;
        if (!clientStream) state_->record.requestComplete = true;
        state_->changed.notify_all();
      }
      // Called with state_->mutex released: waitForCalls holds the core mutex while it takes the
      // call's, so the reverse order here could deadlock.
      core_->requestChanged();
      if (!decoded) {
        finishEarly(grpc::Status(grpc::StatusCode::INTERNAL, "request does not decode"));
        return;
      }
      if (clientStream) {
        std::lock_guard op(state_->opMutex);
        // A new read must not start after Finish; opMutex keeps finishCall from slipping in
        // between the check and the read. One read at a time also means that one readBuffer_ is
        // enough.
        if (!state_->finishing) StartRead(&readBuffer_);
      } else if (first) {
        startWorker();
      }
      return;
    }
    // The client closed its side, or the call ended.
    bool noRequest = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->record.requestComplete = true;
      // A client stream without frames is a legal request and is left to its worker; for the other
      // kinds no worker was started, so the call has to be ended here.
      noRequest = !clientStream && state_->record.requests.empty();
      state_->changed.notify_all();
    }
    core_->requestChanged();
    if (noRequest) {
      finishEarly(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
    }
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(state_->mutex);
    state_->writeDone = true;
    state_->writeOk = ok;
    state_->changed.notify_all();
  }

  // Marks the call and wakes its worker, nothing more. gRPC still expects Finish after a cancel,
  // and the worker gets there through finishCall.
  void OnCancel() override {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
  }

  void OnDone() override {
    {
      std::lock_guard lock(state_->mutex);
      // Cleared under the lock so that finishCall and write see null instead of a deleted reactor.
      // The inner block ends before the delete, as the mutex belongs to state_, which the delete
      // lets go.
      state_->reactor = nullptr;
      state_->done = true;
      state_->changed.notify_all();
    }
    delete this;
  }

  void writeFrame(const std::string& bytes) {
    // StartWrite does not copy the buffer, so it is a member and must stay unchanged until
    // OnWriteDone; write() waits for that before the next frame.
    writeBuffer_ = toBuffer(bytes);
    StartWrite(&writeBuffer_);
  }
  void writeLastAndFinish(const std::string& bytes, const grpc::Status& status) {
    writeBuffer_ = toBuffer(bytes);
    StartWriteAndFinish(&writeBuffer_, grpc::WriteOptions(), status);
  }

 private:
  void startWorker() {
    auto core = core_;
    auto state = state_;
    core_->spawn([core, state] { core->runCall(state); });
  }

  void finishEarly(const grpc::Status& status) {
    std::lock_guard op(state_->opMutex);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finishing) return;
      state_->finishing = true;
    }
    Finish(status);
  }

  std::shared_ptr<TestManager::Core> core_;
  std::shared_ptr<CallState> state_;
  grpc::ByteBuffer readBuffer_;
  grpc::ByteBuffer writeBuffer_;
};

class GenericService final : public grpc::CallbackGenericService {
 public:
  explicit GenericService(std::weak_ptr<TestManager::Core> core) : core_(std::move(core)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new CallReactor(context, core_.lock());
  }

 private:
  std::weak_ptr<TestManager::Core> core_;
};

}  // namespace

// ---- running one call --------------------------------------------------------------

void TestManager::Core::runCall(std::shared_ptr<CallState> state) {
  // chooseReply may block until the request is complete, and execute for as long as the reply
  // demands. state is held by value, so it lasts through both even if clearCalls takes it off the
  // list.
  const Reply reply = chooseReply(*state);
  execute(*state, reply);
  // Whatever the reply did, the call ends here.
  finishCall(*state, grpc::Status(grpc::StatusCode::CANCELLED, "call ended by the test manager"));
}

// Decides in a fixed order: session check, MFA gate, script, then sessionReply. A call refused by
// the first two returns before next() is called, so it does not use up a queued reply.
Reply TestManager::Core::chooseReply(CallState& state) {
  const bool clientStream = state.method->client_streaming();
  const std::string rpc = rpcName(state.method->name());
  const RecordedCall arrival = state.snapshot();

  if (sessionChecks && needsSession(rpc)) {
    // A missing header becomes an empty token, which checkAccess judges like any other. The tunnel
    // call is different in that its token travels in the request message.
    std::string token = arrival.authorization().value_or("");
    if (rpc == "ClientConnectTunnel") {
      token = arrival.request<pb::Connection::CreateReq>().accesstoken();
    }
    const SessionVerdict verdict = sessions.checkAccess(token);
    if (!verdict.ok) {
      return Reply::error(verdict.status, verdict.errorCode);
    }
    if (!passesMfaGate(rpc) && sessions.mfaGate(verdict.accountId) != MfaGate::none) {
      return Reply::error(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.mfa.needed");
    }
  }

  // Drawn before the wait for the remaining frames, so a client stream takes its queued reply when
  // its worker gets here, not when the upload ends.
  Choice choice = script(rpc).next();
  if (clientStream) {
    // A reply that acts on the first frames does not wait for the rest.
    const Reply* fixed = std::get_if<Reply>(&choice);
    if (fixed != nullptr && fixed->kind() == Reply::Kind::afterFrames) {
      return *fixed;
    }
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.record.requestComplete || state.over(); });
  }
  if (const Reply* fixed = std::get_if<Reply>(&choice)) {
    return *fixed;
  }
  const RecordedCall record = state.snapshot();
  if (const Handler* handler = std::get_if<Handler>(&choice)) {
    return (*handler)(record);
  }
  return sessionReply(state, record);
}

// The reply of an RPC nobody scripted.
Reply TestManager::Core::sessionReply(CallState& state, const RecordedCall& record) {
  const std::string rpc = record.rpc;
  // Copied out and run without the lock, so a responder may call back into the manager, whose
  // methods take the same mutex. It goes before the built-in replies below.
  Handler responder;
  {
    std::lock_guard lock(mutex);
    if (auto it = responders.find(rpc); it != responders.end()) responder = it->second;
  }
  if (responder) {
    return responder(record);
  }
  if (sessionChecks && rpc == "AuthRefreshToken") {
    TokenPair fresh;
    const SessionVerdict verdict = sessions.refresh(record.request<pb::Auth::Tokens>().refreshtoken(), &fresh);
    if (!verdict.ok) return Reply::error(verdict.status, verdict.errorCode);
    pb::Auth::Tokens tokens;
    tokens.set_accesstoken(fresh.accessToken);
    tokens.set_refreshtoken(fresh.refreshToken);
    return Reply::answer(tokens);
  }
  if (sessionChecks && rpc == "AuthFlowResume") {
    const SessionVerdict verdict = sessions.checkAccess(record.authorization().value_or(""));
    pb::Auth::FlowResult result;
    switch (sessions.mfaGate(verdict.accountId)) {
      case MfaGate::verify:
        result.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
        result.add_availablemfamethods()->set_method(pb::Auth::MFA_METHOD_TOTP);
        break;
      case MfaGate::setup:
        result.set_state(pb::Auth::LOGIN_FLOW_MFA_SETUP);
        result.add_availablesetupmethods(pb::Auth::MFA_METHOD_TOTP);
        result.add_availablesetupmethods(pb::Auth::MFA_METHOD_EMAIL);
        result.add_availablesetupmethods(pb::Auth::MFA_METHOD_SMS);
        break;
      case MfaGate::none:
        result.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
        break;
    }
    result.set_flowtoken("resume-flow");
    return Reply::answer(result);
  }
  if (state.method->server_streaming()) {
    return Reply::stream({});
  }
  return Reply::answerBytes({});  // an empty response message
}

// Carries out one reply, calling itself for the reply that follows a delay, a stream or awaited
// frames. Returning without finishing is allowed: runCall then ends the call with CANCELLED.
void TestManager::Core::execute(CallState& state, const Reply& reply) {
  switch (reply.kind()) {
    case Reply::Kind::answer:
      if (state.method->server_streaming()) {
        write(state, reply.encoded());
        finishCall(state, grpc::Status::OK);
      } else {
        finishCall(state, grpc::Status::OK, &reply.encoded());
      }
      return;
    case Reply::Kind::status:
      finishCall(state, grpc::Status(reply.code(), reply.message()));
      return;
    case Reply::Kind::hang: {
      HeldOnPurpose holding;
      waitUntilOver(state, std::nullopt);
      return;
    }
    case Reply::Kind::drop:
      drop(state);
      return;
    case Reply::Kind::stream:
    case Reply::Kind::live:
      for (const auto& step : reply.steps()) {
        if (step.kind == StreamStep::Kind::pause) {
          HeldOnPurpose holding;
          waitUntilOver(state, step.pause);
        } else if (!write(state, step.encoded)) {
          return;
        }
        if (state.ended()) return;
      }
      if (reply.kind() == Reply::Kind::live) {
        serveLive(state);
      } else {
        execute(state, reply.then());
      }
      return;
    case Reply::Kind::delayed:
      {
        HeldOnPurpose holding;
        waitUntilOver(state, reply.delay());
      }
      if (!state.ended()) execute(state, reply.then());
      return;
    case Reply::Kind::pastDeadline:
      // The server cancels the call when its deadline passes; the late reply goes nowhere.
      {
        HeldOnPurpose holding;
        // There is no limit here, so the client must have set a deadline or cancel; otherwise the
        // worker waits until the server stops.
        waitUntilOver(state, std::nullopt);
      }
      execute(state, reply.then());
      return;
    case Reply::Kind::afterFrames: {
      std::unique_lock lock(state.mutex);
      // With frames() at 2, the second frame wakes the worker; so does the client closing its side
      // after one, or the end of the call.
      state.changed.wait(lock, [&] {
        return state.record.requests.size() >= reply.frames() || state.record.requestComplete || state.over();
      });
      // execute takes this mutex again through finishCall or write, and it is not recursive, so it
      // has to be free first.
      lock.unlock();
      execute(state, reply.then());
      return;
    }
  }
}

// Ends the call once and ignores later attempts, which lets runCall call it without knowing what
// execute did. It goes ahead for a cancelled call too, because the reactor is not deleted before
// Finish. With lastMessage, frame and status go out together.
void TestManager::Core::finishCall(CallState& state, const grpc::Status& status, const std::string* lastMessage) {
  std::lock_guard op(state.opMutex);
  CallReactor* reactor = nullptr;
  {
    std::lock_guard lock(state.mutex);
    if (state.finishing || state.reactor == nullptr) return;
    state.finishing = true;
    reactor = state.reactor;
    state.changed.notify_all();
  }
  if (lastMessage != nullptr) {
    reactor->writeLastAndFinish(*lastMessage, status);
  } else {
    reactor->Finish(status);
  }
}

bool TestManager::Core::write(CallState& state, const std::string& bytes) {
  {
    std::lock_guard op(state.opMutex);
    CallReactor* reactor = nullptr;
    {
      std::lock_guard lock(state.mutex);
      if (state.finishing || state.over() || state.reactor == nullptr) return false;
      // Reset before the write starts, since OnWriteDone may come on another thread at once and
      // its signal would be wiped out.
      state.writeDone = false;
      reactor = state.reactor;
    }
    reactor->writeFrame(bytes);
  }
  std::unique_lock lock(state.mutex);
  // No way out for a cancelled call is needed: gRPC reports every started write, a failed one with
  // ok false, and the buffer is in use until then.
  state.changed.wait(lock, [&] { return state.writeDone; });
  return state.writeOk;
}

void TestManager::Core::drop(CallState& state) {
  // The peer the server sees is the proxy's end, so its port names the proxied connection to
  // close. finishCall still follows, since the reactor needs a Finish even with the client gone.
  if (state.dropConnectionOf) state.dropConnectionOf(peerPort(state.peer));
  // The server notices the closed connection and cancels the call.
  waitUntilOver(state, std::chrono::seconds(10));
  finishCall(state, grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection dropped"));
}

// Sleeps until the call is cancelled, done or finishing, the server stops, or limit runs out. It
// does not say which, so callers look at ended() afterwards where it matters.
void TestManager::Core::waitUntilOver(CallState& state, std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(state.mutex);
  auto over = [&] { return state.over() || state.finishing; };
  if (limit) {
    state.changed.wait_for(lock, *limit, over);
  } else {
    state.changed.wait(lock, over);
  }
}

void TestManager::Core::serveLive(CallState& state) {
  // state is owned by the calls list; find the shared pointer to hand out.
  {
    std::lock_guard lock(mutex);
    for (const auto& call : calls) {
      if (call.get() == &state) {
        insertLiveStream(call);
        break;
      }
    }
    callsChanged.notify_all();
  }
  while (true) {
    CallState::Command command;
    {
      std::unique_lock lock(state.mutex);
      if (!state.over() && state.commands.empty()) {
        HeldOnPurpose holding;  // the test decides what comes next
        state.changed.wait(lock, [&] { return state.over() || !state.commands.empty(); });
      }
      // An empty queue after the wait means the call is over. Commands queued before that are
      // still taken; a frame among them then fails in write() and ends the loop.
      if (state.commands.empty()) return;
      command = std::move(state.commands.front());
      state.commands.pop_front();
    }
    switch (command.kind) {
      case CallState::Command::Kind::frame:
        if (!write(state, command.encoded)) return;
        break;
      case CallState::Command::Kind::finish:
        finishCall(state, grpc::Status(command.code, command.message));
        return;
      case CallState::Command::Kind::drop:
        drop(state);
        return;
    }
  }
}

// ---- TestManager -----------------------------------------------------------------

TestManager::TestManager(Options options) : core_(std::make_shared<Core>()) {
  trackClientCalls();
  core_->options = std::move(options);
  core_->sessionChecks = core_->options.sessionChecks;
  core_->port = core_->options.port;
}

TestManager::~TestManager() { stop(); }

// Brings up the gRPC server on an inner port and the proxy in front of it on the public one. A
// second start returns true at once, and after a failure isRunning stays false with the server
// taken down again.
bool TestManager::start(std::string* error) {
  Core& c = *core_;
  std::lock_guard life(c.lifecycle);
  if (c.isRunning) return true;
  c.stopping = false;
  const Transport transport = c.options.transport;
  const TestPki& pki = testPki();

  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (transport == Transport::tls || transport == Transport::untrustedTls) {
    const ServerIdentity& identity = transport == Transport::tls ? pki.trusted : pki.untrusted;
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({identity.privateKeyPem, identity.certificateChainPem});
    credentials = grpc::SslServerCredentials(ssl);
  }

  c.service = std::make_unique<GenericService>(core_);
  grpc::ServerBuilder builder;
  int upstreamPort = 0;
  builder.AddListeningPort("127.0.0.1:0", credentials, &upstreamPort);
  builder.RegisterCallbackGenericService(c.service.get());
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Clients may ping without calls as often as they like.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  c.server = builder.BuildAndStart();
  if (!c.server || upstreamPort == 0) {
    if (error) *error = "the gRPC server did not start";
    c.server.reset();
    return false;
  }

  // No proxy is started for refuse, so nothing listens on the published port and clients are
  // turned away, though the inner server runs. A port once picked is kept for later starts.
  if (transport == Transport::refuse) {
    if (c.port == 0) c.port = pickFreePort(c.options.hosts.front());
  } else {
    const auto mode = transport == Transport::blackhole ? LoopbackProxy::Mode::blackhole
                                                        : LoopbackProxy::Mode::forward;
    std::string why;
    if (!c.proxy.start(c.options.hosts, c.port, static_cast<uint16_t>(upstreamPort), mode, &why)) {
      if (error) *error = why;
      c.server->Shutdown();
      c.server.reset();
      return false;
    }
    c.port = c.proxy.port();
  }
  c.isRunning = true;
  return true;
}

void TestManager::stop() {
  Core& c = *core_;
  std::lock_guard life(c.lifecycle);
  if (!c.isRunning) return;
  // The flag must be set before the notify, and the notify made under the call's mutex, so that a
  // worker either sees the flag in its predicate or is already asleep and gets woken.
  c.stopping = true;
  {
    std::lock_guard lock(c.mutex);
    for (const auto& call : c.calls) {
      std::lock_guard callLock(call->mutex);
      call->changed.notify_all();
    }
  }
  c.proxy.stop();
  c.server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  const auto joinWorkers = [&c] {
    std::vector<Core::Worker> workers;
    {
      std::lock_guard lock(c.workersMutex);
      // Swapped out so the joins run without workersMutex, which a request arriving just then
      // needs in spawn().
      workers.swap(c.workers);
    }
    for (auto& worker : workers) {
      if (worker.thread.joinable()) worker.thread.join();
    }
  };
  joinWorkers();
  c.server->Wait();
  // A request read while the server shut down may have started a worker after the
  // first join; left running, it could outlive the manager and end the process.
  joinWorkers();
  c.server.reset();
  c.service.reset();
  {
    std::lock_guard lock(c.mutex);
    c.liveStreams.clear();
  }
  c.isRunning = false;
}

// Scripts, sessions, recorded calls and the port belong to the core and survive, so clients can
// reconnect to the same address.
bool TestManager::restart(std::string* error) {
  stop();
  return start(error);
}

bool TestManager::running() const { return core_->isRunning; }

bool TestManager::setTransport(Transport transport, std::string* error) {
  const bool wasRunning = running();
  // The transport is read in start(), so the server has to go down for the change. One that was
  // not running stays down and takes the new transport at its next start.
  stop();
  core_->options.transport = transport;
  return wasRunning ? start(error) : true;
}

uint16_t TestManager::port() const { return core_->port; }

std::string TestManager::address(size_t hostIndex) const {
  const auto& hosts = core_->options.hosts;
  // An index past the end falls back to the last host: with two hosts, 5 gives the second.
  return hosts.at(std::min(hostIndex, hosts.size() - 1)) + ":" + std::to_string(port());
}

std::string TestManager::hostNameAddress() const { return hostName() + ":" + std::to_string(port()); }

std::string TestManager::hostName() { return testPki().hostName; }

std::string TestManager::rootCertificates() { return testPki().rootsPem; }

std::shared_ptr<grpc::ChannelCredentials> TestManager::clientCredentials(ClientSecurity security) {
  if (security == ClientSecurity::plaintext) {
    return grpc::InsecureChannelCredentials();
  }
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = rootCertificates();
  return grpc::SslCredentials(ssl);
}

std::shared_ptr<grpc::Channel> TestManager::channel(ClientSecurity security, size_t hostIndex,
                                                   grpc::ChannelArguments arguments) const {
  if (security == ClientSecurity::tlsByName) {
    arguments.SetSslTargetNameOverride(hostName());
  }
  return grpc::CreateCustomChannel(address(hostIndex), clientCredentials(security), arguments);
}

MethodScript& TestManager::on(std::string_view rpc) { return core_->script(rpcName(rpc)); }

void TestManager::setResponder(std::string_view rpc, Handler responder) {
  std::lock_guard lock(core_->mutex);
  if (responder) {
    core_->responders[rpcName(rpc)] = std::move(responder);
  } else {
    core_->responders.erase(rpcName(rpc));
  }
}

void TestManager::resetScripts() {
  std::lock_guard lock(core_->mutex);
  for (auto& [name, script] : core_->scripts) script->reset();
}

std::vector<RecordedCall> TestManager::calls() const { return calls({}); }

std::vector<RecordedCall> TestManager::calls(std::string_view rpc) const {
  const std::string name = rpcName(rpc);
  std::vector<std::shared_ptr<CallState>> states;
  {
    std::lock_guard lock(core_->mutex);
    states = core_->calls;
  }
  std::vector<RecordedCall> result;
  for (const auto& state : states) {
    RecordedCall record = state->snapshot();
    if (name.empty() || record.rpc == name) result.push_back(std::move(record));
  }
  return result;
}

size_t TestManager::callCount(std::string_view rpc) const { return calls(rpc).size(); }

bool TestManager::waitForCalls(std::string_view rpc, size_t count, std::chrono::milliseconds timeout) const {
  const std::string name = rpcName(rpc);
  std::unique_lock lock(core_->mutex);
  return core_->callsChanged.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& call : core_->calls) {
      std::lock_guard callLock(call->mutex);
      // A call counts once its request is in (for UploadFile: once the client closed its side).
      if ((name.empty() || call->record.rpc == name) && call->record.requestComplete) ++n;
    }
    return n >= count;
  });
}

void TestManager::clearCalls() {
  std::lock_guard lock(core_->mutex);
  // liveStreams is left alone: openStream still counts streams from before, while streamOfCall
  // counts from the clear.
  core_->calls.clear();
}

namespace {

// Waits (up to `timeout`) until `pick`, run under the core's lock, finds a stream.
std::shared_ptr<OpenStream> waitForStream(TestManager::Core& core, std::chrono::milliseconds timeout,
                                          const std::function<std::shared_ptr<OpenStream>()>& pick) {
  std::unique_lock lock(core.mutex);
  std::shared_ptr<OpenStream> found;
  core.callsChanged.wait_for(lock, timeout, [&] { return (found = pick()) != nullptr; });
  return found;
}

}  // namespace

std::shared_ptr<OpenStream> TestManager::openStream(std::string_view rpc, size_t index,
                                                    std::chrono::milliseconds timeout) {
  const std::string name = rpcName(rpc);
  return waitForStream(*core_, timeout, [&]() -> std::shared_ptr<OpenStream> {
    size_t seen = 0;
    for (const auto& stream : core_->liveStreams) {
      // seen moves on only for a matching RPC, as && stops at a different name. A stream that has
      // ended keeps its index until stop().
      if (stream->record.rpc == name && seen++ == index) return stream;
    }
    return nullptr;
  });
}

// Counts all calls of the RPC, not just live ones. If call 0 was refused and call 1 is live, index
// 1 here is the stream that openStream gives for index 0. Until that call goes live the result is
// null and the wait goes on.
std::shared_ptr<OpenStream> TestManager::streamOfCall(std::string_view rpc, size_t index,
                                                      std::chrono::milliseconds timeout) {
  const std::string name = rpcName(rpc);
  return waitForStream(*core_, timeout, [&]() -> std::shared_ptr<OpenStream> {
    size_t seen = 0;
    for (const auto& call : core_->calls) {
      if (call->record.rpc != name || seen++ != index) continue;
      const auto& live = core_->liveStreams;
      return std::find(live.begin(), live.end(), call) == live.end() ? nullptr : call;
    }
    return nullptr;
  });
}

SessionModel& TestManager::sessions() { return core_->sessions; }

void TestManager::setSessionChecks(bool on) { core_->sessionChecks = on; }

size_t TestManager::connectionCount() const { return core_->proxy.connectionCount(); }

void TestManager::dropAllConnections() { core_->proxy.dropAll(); }

}  // namespace testmanager
