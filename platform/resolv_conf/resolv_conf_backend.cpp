/*
 * Turns the DNS settings of several links into the content of one resolver file. Each setter
 * changes its link's entry and then syncs under the same lock, which either writes the servers of
 * a link with the whole rule or puts the original back. Both ways compare the file with what this
 * run wrote last, to notice changes by other programs. After a crash that memory is gone, so
 * restoreAfterCrash relies on the saved copy and the header line instead; it belongs before the
 * first setter, since it would take this run's own file for a left-over.
 */
#include "platform/resolv_conf/resolv_conf_backend.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "platform/resolv_conf/resolv_conf_file.h"
#include "platform/resolved/rule_record.h"

namespace platform {
namespace {

std::string dotted(const Ipv4Bytes& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// The first line of every file the service writes; after a crash it tells the
// service's file from one another program wrote since.
constexpr const char* kWrittenHeader = "# Written by the Orbelan tunnel service while its tunnel is up;\n";

// The header must stay the very start of the text, because restoreAfterCrash recognises the file
// by that prefix.
std::string fileFor(const std::vector<Ipv4Bytes>& servers) {
  std::string text = std::string(kWrittenHeader) + "# the original file comes back when the tunnel stops.\n";
  for (const auto& server : servers) text += "nameserver " + dotted(server) + "\n";
  return text;
}

// Methods ending in Locked expect the caller to hold mutex_.
class ResolvConfBackend final : public DnsBackend {
 public:
  ResolvConfBackend(std::string path, std::string savedPath, std::string recordPath,
                    std::function<void(const std::string&)> log)
      : path_(std::move(path)),
        savedPath_(std::move(savedPath)),
        record_(std::move(recordPath)),
        log_(std::move(log)) {}

  DnsStatus setLinkDns(unsigned ifIndex, const std::vector<Ipv4Bytes>& servers) override {
    std::lock_guard lock(mutex_);
    // A link not seen before gets an entry here with its other settings off, so the setters may
    // come in any order.
    links_[ifIndex].servers = servers;
    return syncLocked();
  }

  DnsStatus setLinkDomains(unsigned ifIndex, const std::vector<LinkDomain>& domains) override {
    std::lock_guard lock(mutex_);
    bool catchAll = false;
    // Only "~." marked as routing-only counts. Other domains have no effect, as a resolver file
    // cannot send single domains to chosen servers. The flag is worked out afresh, so a list
    // without "~." switches the rule off.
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
    // Erasing an unknown link does nothing; the sync then restores the original unless another
    // link still has the whole rule.
    links_.erase(ifIndex);
    return syncLocked();
  }

  // Nothing in this class watches the file, so a change by another program is noticed only at a
  // sync such as this one.
  DnsStatus refresh() override {
    std::lock_guard lock(mutex_);
    return syncLocked();
  }

  int saveRuleLink(const RuleLink& link) override { return record_.save(link); }
  std::optional<RuleLink> loadRuleLink() override { return record_.load(); }
  int clearRuleLink() override { return record_.clear(); }

  std::string restoreAfterCrash() override {
    std::lock_guard lock(mutex_);
    std::string refusal;
    auto original = loadResolvConfOriginal(savedPath_, &refusal);
    if (!original) {
      // An empty refusal means there is no saved copy or its content could not be used; neither is
      // logged.
      if (!refusal.empty()) {
        log("netcfg: skip saved resolver file " + savedPath_ + ": " + refusal + "; " + path_ + " left as it is");
      }
      return {};
    }
    ResolvConfOriginal current;
    if (readResolvConfOriginal(path_, &current) != 0) return {};
    const bool ours = current.kind == ResolvConfOriginal::Kind::file && current.content.rfind(kWrittenHeader, 0) == 0;
    if (!ours) {
      // The file may already equal the original, for instance after a crash between saving and
      // writing; then there is nothing to report. The saved copy goes in both cases, so that an
      // outdated original cannot come back later.
      if (!sameResolvConf(current, *original)) {
        log("netcfg: " + path_ + " was changed by another program after the previous run; left as it is, " +
            "saved original dropped");
      }
      ::unlink(savedPath_.c_str());
      return {};
    }
    // On failure the saved copy stays, so a later start can try again.
    if (const ResolvConfStep step = restoreResolvConf(path_, *original); !step.ok()) {
      log("netcfg: cannot put back " + path_ + " from " + savedPath_ + ": " + step.describe());
      return {};
    }
    ::unlink(savedPath_.c_str());
    // The path is returned only when the file was really put back; the other outcomes give an
    // empty string.
    return path_;
  }

  std::string description() const override { return path_ + " (systemd-resolved unreachable)"; }
  std::string catchAllDescription(const std::string& link) const override {
    return "the only name servers in " + path_ + " while link " + link + " is up";
  }

 private:
  // The three settings arrive in separate calls, and the link counts only once all of them are
  // there.
  struct Link {
    std::vector<Ipv4Bytes> servers;
    bool catchAllDomain = false;
    bool defaultRoute = false;
  };

  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  // The file follows the one link that has the whole rule and name servers.
  DnsStatus syncLocked() {
    const std::vector<Ipv4Bytes>* wanted = nullptr;
    // If several links qualify, the last in map order wins: of interfaces 4 and 7, the servers of
    // 7 are written. The pointer stays valid because the lock keeps links_ unchanged.
    for (const auto& [index, link] : links_)
      if (link.catchAllDomain && link.defaultRoute && !link.servers.empty()) wanted = &link.servers;
    DnsStatus status;
    status.error = wanted ? writeLocked(*wanted) : restoreLocked();
    return status;
  }

  // Whether the file still holds what this run wrote last.
  bool holdsOurs(const ResolvConfOriginal& current) const { return written_ && sameResolvConf(current, *written_); }

  int writeLocked(const std::vector<Ipv4Bytes>& servers) {
    ResolvConfOriginal wanted;
    wanted.kind = ResolvConfOriginal::Kind::file;
    wanted.content = fileFor(servers);
    ResolvConfOriginal current;
    if (int err = readResolvConfOriginal(path_, &current)) return err;
    // Repeated syncs with the same servers leave the file untouched.
    if (holdsOurs(current) && sameResolvConf(current, wanted)) return 0;
    if (original_ && written_ && !holdsOurs(current)) {
      // A DHCP client or an administrator wrote its own file: that is what
      // comes back at the end, not the one from before the tunnel.
      log("netcfg: " + path_ + " was changed by another program while the tunnel is up; it is kept as the " +
          "original and the tunnel's servers are written again");
      original_.reset();
    }
    if (!original_) {
      // Saved before the file changes: a crash from here on is put right at the next start.
      if (int err = saveResolvConfOriginal(savedPath_, current)) return err;
      // Set only after the copy is on disk: if saving fails, the resolver file has not been
      // changed.
      original_ = current;
    }
    // If the first write fails, original_ stays set, so the next sync writes again without saving
    // a second time.
    if (const ResolvConfStep step = writeResolvConf(path_, wanted.content, 0644); !step.ok()) {
      log("netcfg: cannot write the tunnel's name servers to " + path_ + ": " + step.describe());
      return step.err;
    }
    written_ = wanted;
    return 0;
  }

  int restoreLocked() {
    // Without an original this run has nothing to undo, so settings that never made up a whole
    // rule leave the file alone.
    if (!original_) return 0;
    ResolvConfOriginal current;
    if (int err = readResolvConfOriginal(path_, &current)) return err;
    // Three cases: our own content is replaced by the original, a file that already equals the
    // original needs nothing, and another program's content is kept.
    if (holdsOurs(current)) {
      if (const ResolvConfStep step = restoreResolvConf(path_, *original_); !step.ok()) {
        // The saved original stays: the next start tries again.
        log("netcfg: cannot put back " + path_ + ": " + step.describe() + "; the saved original " + savedPath_ +
            " stays");
        return step.err;
      }
    } else if (!sameResolvConf(current, *original_)) {
      log("netcfg: " + path_ + " was changed by another program since the tunnel wrote it; left as it is, " +
          "saved original dropped");
    }
    // Both are forgotten together, so the next write saves whatever stands at the path by then.
    original_.reset();
    written_.reset();
    if (::unlink(savedPath_.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
  }

  const std::string path_;
  const std::string savedPath_;
  RuleRecord record_;
  const std::function<void(const std::string&)> log_;
  // Guards links_, original_ and written_, and keeps each read, compare and write of the file in
  // one piece within this object.
  std::mutex mutex_;
  std::map<unsigned, Link> links_;
  // What stood at the path before this run's first write, and what it wrote last.
  std::optional<ResolvConfOriginal> original_;
  // Empty until a write has succeeded; holdsOurs is false until then.
  std::optional<ResolvConfOriginal> written_;
};

}  // namespace

std::shared_ptr<DnsBackend> makeResolvConfBackend(const std::string& resolvConfPath, const std::string& savedPath,
                                                  const std::string& recordPath,
                                                  std::function<void(const std::string&)> log) {
  // An empty record path selects the default one.
  return std::make_shared<ResolvConfBackend>(resolvConfPath, savedPath,
                                             recordPath.empty() ? kDefaultRuleRecordPath : recordPath, std::move(log));
}

}  // namespace platform
