// The web console's hand-over address: "https://" + the manager's host (and its
// written port, except 443) + "/service/yarv/manager/?" + the parameters. The
// address carries a one-time ticket: never log or store it.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace app {

class ClientHandover {
 public:
  using Parameters = std::vector<std::pair<QString, QString>>;

  // None without a ticket, or for a given space id that is blank.
  static std::optional<QUrl> buildSpaceUri(const QString& lang, const QString& managerAddress,
                                           const std::optional<QString>& spaceId, const QString& ticket);
  static std::optional<QUrl> buildCreatePersonalUri(const QString& lang, const QString& managerAddress,
                                                    const QString& ticket);
  // The console's base address; none when the manager address names no host (the
  // ticket belongs to that manager and goes to no other).
  static std::optional<QString> managerOrigin(const QString& managerAddress);

  // The manager address as a URL with a host ("https://" put in front when it has
  // no scheme), or none.
  static std::optional<QUrl> parseManagerEndpoint(const QString& managerAddress);
  static std::optional<QUrl> buildUri(const QString& managerAddress, const Parameters& parameters);
  // key=value pairs joined by "&": letters, digits and "-._~" kept, a space as "+",
  // everything else percent-encoded from UTF-8.
  static QByteArray encodeQuery(const Parameters& parameters);
};

}  // namespace app
