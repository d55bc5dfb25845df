/*
 * Reduces the provider text to one enum value, so callers need not compare spellings: " SSH-Tun "
 * becomes ssh, blanks alone become wireGuard, "tcp" becomes unsupported.
 */
#include "app/shared/modules/connection/tunnel_config/online_config.h"

#include <QString>

namespace connection {

TunnelProvider normalizeTunnelProvider(const std::string& text) {
  const std::string p = QString::fromStdString(text).trimmed().toLower().toStdString();
  if (p.empty() || p == "wireguard") return TunnelProvider::wireGuard;
  if (p == "ssh" || p == "ssh-tun" || p == "sshtun") return TunnelProvider::ssh;
  return TunnelProvider::unsupported;
}

}  // namespace connection
