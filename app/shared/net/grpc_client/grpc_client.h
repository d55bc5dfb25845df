#pragma once

// The one channel to the manager: joins an address (host rules, TLS detection
// and cache, IPv4 dial addresses, verified connect with Ping), keeps it ready
// with a single-flight reconnect, and shuts it down. Runs on the Qt loop only.

#include "app/kit/async_mutex.h"
#include "app/kit/clock.h"
#include "app/kit/future.h"
#include "app/kit/observable.h"
#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/shared/net/grpc_client/connect_failure.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/grpc_client/grpc_init_error_type.h"
#include "app/shared/net/grpc_client/ipv4_resolver.h"
#include "app/shared/net/grpc_client/manager_dial_addresses.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orbelan::net {

using YarvStub = manager::v25::client::YarvClient::Stub;

struct GrpcClientServices {
  std::shared_ptr<GrpcChannelFactory> channels;
  std::shared_ptr<Ipv4Resolver> resolver;
  std::shared_ptr<ManagerEndpointStore> store;
  // Loads the manager's global configuration after every adopted connect; never fails.
  std::function<kit::Task<void>(std::string managerAddress)> loadManagerConfig;
  // The post-join version check; unset passes.
  std::function<kit::Task<GrpcInitErrorType>()> checkVersion;
};

class GrpcClient {
 public:
  explicit GrpcClient(GrpcClientServices services);
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  // Set once the pieces that need the client itself exist (the version check reads
  // isConnected; the configuration load goes through the channel).
  void setManagerConfigLoader(std::function<kit::Task<void>(std::string managerAddress)> load) {
    services_.loadManagerConfig = std::move(load);
  }
  void setVersionCheck(std::function<kit::Task<GrpcInitErrorType>()> check) { services_.checkVersion = std::move(check); }
  // The manager host's look-up, shared with whoever must know its addresses.
  std::shared_ptr<Ipv4Resolver> resolver() const { return services_.resolver; }

  kit::Task<GrpcInitErrorType> initializeGrpcFromAddress(std::string address, bool checkVersion,
                                                         bool invalidatePendingRequests = true);
  // True when a usable channel exists afterwards; never fails.
  kit::Task<bool> ensureReady();
  // Single-flight reconnect; the error text, or nothing on a normal end.
  kit::Task<std::optional<std::string>> reconnect();
  kit::Task<bool> restoreEndpointAndConnect();
  // Drops the adopted channel. gRPC C++ closes a channel when its last user lets go.
  kit::Task<void> shutdown();
  void cancelReconnect(const std::string& reason);
  void invalidatePendingApiRequests(const std::string& reason);

  bool hasConfiguredEndpoint() const { return !host_.empty() && grpcPort_ != 0; }
  std::string managerDialAddress() const;
  kit::Task<void> ensureManagerDialAddresses();
  void rotateManagerDialAddress();
  std::string cachedManagerExcludeIpFor(const std::string& host) const;

  std::shared_ptr<YarvStub> stub() const { return stub_; }
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  bool isConnected() const { return isConnected_; }
  void setConnected(bool connected) { isConnected_ = connected; }
  kit::Observable<bool>& useTls() { return useTls_; }
  bool tlsConfirmed() const { return tlsConfirmed_; }
  const std::string& host() const { return host_; }
  int grpcPort() const { return grpcPort_; }
  uint64_t operationGeneration() const { return operationGeneration_; }
  uint64_t apiGeneration() const { return apiGeneration_; }
  const ManagerDialAddresses& dialAddresses() const { return dial_; }

 private:
  using Deadline = std::optional<kit::MonoTime>;
  struct StageError {
    ConnectFailure failure;
  };

  kit::Task<GrpcInitErrorType> connectApplyingTlsStrategy(uint64_t generation, Deadline deadline,
                                                          std::string managerAddress);
  kit::Task<GrpcInitErrorType> runInit(bool detectTls, uint64_t generation, Deadline deadline,
                                       std::string managerAddress);
  kit::Task<GrpcInitErrorType> init(bool detectTls, uint64_t generation, Deadline deadline,
                                    std::string managerAddress);
  kit::Task<bool> autoDetectTls(Deadline deadline);
  kit::Task<std::optional<ConnectFailure>> probe(bool tls, Deadline deadline);
  kit::Task<std::optional<ConnectFailure>> awaitConnection(std::shared_ptr<grpc::Channel> channel, Deadline deadline,
                                                           std::string stage, std::chrono::milliseconds limit);
  kit::Task<std::optional<ConnectFailure>> awaitPing(std::shared_ptr<YarvStub> stub, Deadline deadline,
                                                     std::string stage, std::chrono::milliseconds limit);
  kit::Task<std::optional<std::string>> reconnectBody(kit::Completer<void> cancelSignal);
  // The stage's limit, trimmed to the deadline; nothing when no time is left.
  std::optional<std::chrono::milliseconds> stageTimeout(Deadline deadline, std::chrono::milliseconds nominal,
                                                        const std::string& stage) const;
  bool isStale(uint64_t generation) const { return generation != operationGeneration_; }
  void logFailure(const std::string& where, const ConnectFailure& failure) const;

  GrpcClientServices services_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<YarvStub> stub_;
  uint64_t adoptions_ = 0;
  bool isConnected_ = false;
  kit::Observable<bool> useTls_{true};
  bool tlsConfirmed_ = false;
  std::string host_;
  int grpcPort_ = 0;
  ManagerDialAddresses dial_;
  kit::AsyncMutex reconnectLock_;
  bool reconnectInFlight_ = false;
  // Completes with the reconnect's error text, or nothing on a normal end.
  std::optional<kit::Completer<std::optional<std::string>>> reconnectCompleter_;
  std::optional<kit::Completer<void>> reconnectCancelSignal_;
  uint64_t operationGeneration_ = 0;
  uint64_t apiGeneration_ = 0;
};

}  // namespace orbelan::net
