/*
 * Adapts the Qt-based connection history to the std::string interface of the channel: strings are
 * converted on the way in and out, and the work is left to the history method of the same name.
 * Nothing is cached here, so a read asks the history again.
 */
#include "app/shared/net/grpc_client/history_endpoint_store.h"

namespace orbelan::net {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string HistoryEndpointStore::migrateLegacyAddress(const std::string& address) const {
  // A static call, so it does not touch history_.
  return app::ConnectionHistoryManager::migrateLegacyAddress(q(address)).toStdString();
}

std::optional<bool> HistoryEndpointStore::getUseTls(const std::string& host) const {
  return history_->getUseTls(q(host));
}

void HistoryEndpointStore::setUseTls(const std::string& host, bool useTls) { history_->setUseTls(q(host), useTls); }

std::vector<std::string> HistoryEndpointStore::getManagerIps(const std::string& host) const {
  std::vector<std::string> addresses;
  for (const QString& address : history_->getManagerIps(q(host))) {
    addresses.push_back(address.toStdString());
  }
  return addresses;
}

void HistoryEndpointStore::setManagerIps(const std::string& host, const std::vector<std::string>& addresses) {
  // Keeps the caller's order; an empty vector is passed on as an empty list, not skipped.
  QStringList list;
  for (const auto& address : addresses) {
    list.append(q(address));
  }
  history_->setManagerIps(q(host), list);
}

std::string HistoryEndpointStore::getLastConnection() const { return history_->getLastConnection().toStdString(); }

}  // namespace orbelan::net
