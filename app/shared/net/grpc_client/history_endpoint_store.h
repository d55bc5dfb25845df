/*
 * Declares the endpoint store that is backed by a shared connection history, for use wherever the
 * channel expects a ManagerEndpointStore.
 */
#pragma once

// The manager channel's per-host memory kept in the connection history of the
// key-value store.

#include "app/shared/common/storage/connection_history_manager.h"
#include "app/shared/net/grpc_client/manager_endpoint_store.h"

#include <memory>

namespace orbelan::net {

class HistoryEndpointStore : public ManagerEndpointStore {
 public:
  // history must not be null: apart from migrateLegacyAddress, the methods dereference it without
  // a check.
  explicit HistoryEndpointStore(std::shared_ptr<app::ConnectionHistoryManager> history)
      : history_(std::move(history)) {}

  std::string migrateLegacyAddress(const std::string& address) const override;
  std::optional<bool> getUseTls(const std::string& host) const override;
  void setUseTls(const std::string& host, bool useTls) override;
  std::vector<std::string> getManagerIps(const std::string& host) const override;
  void setManagerIps(const std::string& host, const std::vector<std::string>& addresses) override;
  std::string getLastConnection() const override;

 private:
  // Shared ownership keeps the history alive for as long as this store, even after the creator
  // drops its pointer.
  std::shared_ptr<app::ConnectionHistoryManager> history_;
};

}  // namespace orbelan::net
