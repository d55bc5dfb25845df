#pragma once

// What the manager channel keeps per host between runs: the TLS choice, the
// resolved addresses, and the last manager address. Production reads the
// connection history; tests use the in-memory store.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbelan::net {

class ManagerEndpointStore {
 public:
  virtual ~ManagerEndpointStore() = default;
  virtual std::string migrateLegacyAddress(const std::string& address) const = 0;
  virtual std::optional<bool> getUseTls(const std::string& host) const = 0;
  virtual void setUseTls(const std::string& host, bool useTls) = 0;
  virtual std::vector<std::string> getManagerIps(const std::string& host) const = 0;
  virtual void setManagerIps(const std::string& host, const std::vector<std::string>& addresses) = 0;
  // The saved last address, else the built-in default.
  virtual std::string getLastConnection() const = 0;
};

class MemoryEndpointStore : public ManagerEndpointStore {
 public:
  std::string migrateLegacyAddress(const std::string& address) const override { return address; }
  std::optional<bool> getUseTls(const std::string& host) const override {
    auto found = useTls.find(host);
    return found == useTls.end() ? std::nullopt : std::optional<bool>(found->second);
  }
  void setUseTls(const std::string& host, bool value) override { useTls[host] = value; }
  std::vector<std::string> getManagerIps(const std::string& host) const override {
    auto found = ips.find(host);
    return found == ips.end() ? std::vector<std::string>{} : found->second;
  }
  void setManagerIps(const std::string& host, const std::vector<std::string>& addresses) override {
    ips[host] = addresses;
  }
  std::string getLastConnection() const override { return lastConnection; }

  std::map<std::string, bool> useTls;
  std::map<std::string, std::vector<std::string>> ips;
  std::string lastConnection;
};

}  // namespace orbelan::net
