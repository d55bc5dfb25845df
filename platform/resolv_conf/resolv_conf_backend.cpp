#include "platform/resolv_conf/resolv_conf_backend.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/resolv_conf/resolv_conf_file.h"
#include "platform/resolved/rule_record.h"

namespace platform {
namespace {

std::string dotted(const Ipv4Bytes& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string fileFor(const std::vector<Ipv4Bytes>& servers) {
  std::string text =
      "# Written by the Orbelan tunnel service while its tunnel is up;\n"
      "# the original file comes back when the tunnel stops.\n";
  for (const auto& server : servers) text += "nameserver " + dotted(server) + "\n";
  return text;
}

class ResolvConfBackend final : public DnsBackend {
 public:
  ResolvConfBackend(std::string path, std::string savedPath, std::string recordPath)
      : path_(std::move(path)), savedPath_(std::move(savedPath)), record_(std::move(recordPath)) {}

  DnsStatus setLinkDns(unsigned ifIndex, const std::vector<Ipv4Bytes>& servers) override {
    std::lock_guard lock(mutex_);
    links_[ifIndex].servers = servers;
    return syncLocked();
  }

  DnsStatus setLinkDomains(unsigned ifIndex, const std::vector<LinkDomain>& domains) override {
    std::lock_guard lock(mutex_);
    bool catchAll = false;
    for (const auto& domain : domains) catchAll = catchAll || (domain.name == "~." && domain.routingOnly);
    links_[ifIndex].catchAllDomain = catchAll;
    return syncLocked();
  }

  DnsStatus setLinkDefaultRoute(unsigned ifIndex, bool enable) override {
    std::lock_guard lock(mutex_);
    links_[ifIndex].defaultRoute = enable;
    return syncLocked();
  }

  DnsStatus revertLink(unsigned ifIndex) override {
    std::lock_guard lock(mutex_);
    links_.erase(ifIndex);
    return syncLocked();
  }

  int saveRuleLink(const RuleLink& link) override { return record_.save(link); }
  std::optional<RuleLink> loadRuleLink() override { return record_.load(); }
  int clearRuleLink() override { return record_.clear(); }

  std::string restoreAfterCrash() override {
    std::lock_guard lock(mutex_);
    if (!loadResolvConfOriginal(savedPath_)) return {};
    if (restoreLocked() != 0) return {};
    return path_;
  }

  std::string description() const override { return path_ + " (systemd-resolved unreachable)"; }

 private:
  struct Link {
    std::vector<Ipv4Bytes> servers;
    bool catchAllDomain = false;
    bool defaultRoute = false;
  };

  // The file follows the one link that has the whole rule and name servers.
  DnsStatus syncLocked() {
    const std::vector<Ipv4Bytes>* wanted = nullptr;
    for (const auto& [index, link] : links_)
      if (link.catchAllDomain && link.defaultRoute && !link.servers.empty()) wanted = &link.servers;
    DnsStatus status;
    status.error = wanted ? writeLocked(*wanted) : restoreLocked();
    return status;
  }

  int writeLocked(const std::vector<Ipv4Bytes>& servers) {
    if (!loadResolvConfOriginal(savedPath_)) {
      ResolvConfOriginal original;
      if (int err = readResolvConfOriginal(path_, &original)) return err;
      // Saved before the file changes: a crash from here on is put right at the next start.
      if (int err = saveResolvConfOriginal(savedPath_, original)) return err;
    }
    return writeResolvConf(path_, fileFor(servers), 0644);
  }

  int restoreLocked() {
    auto original = loadResolvConfOriginal(savedPath_);
    if (!original) return 0;
    if (int err = restoreResolvConf(path_, *original)) return err;
    if (::unlink(savedPath_.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
  }

  const std::string path_;
  const std::string savedPath_;
  RuleRecord record_;
  std::mutex mutex_;
  std::map<unsigned, Link> links_;
};

}  // namespace

std::shared_ptr<DnsBackend> makeResolvConfBackend(const std::string& resolvConfPath, const std::string& savedPath,
                                                  const std::string& recordPath) {
  return std::make_shared<ResolvConfBackend>(resolvConfPath, savedPath,
                                             recordPath.empty() ? kDefaultRuleRecordPath : recordPath);
}

}  // namespace platform
