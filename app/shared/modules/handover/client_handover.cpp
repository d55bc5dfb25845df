/*
 * Builds the web console's address from a manager address and a list of parameters. The two public
 * builders check the ticket and choose the parameters; buildUri() then joins the origin from
 * managerOrigin() with the encoded query. An input that can't be used gives none at every stage,
 * so no partial address comes out.
 */
#include "app/shared/modules/handover/client_handover.h"

namespace app {
namespace {

// The trailing slash matters: buildUri() appends "?" directly to it.
const QByteArray kConsolePath = QByteArrayLiteral("/service/yarv/manager/");

// A typed plus is already "%2B" when "%20" is replaced, so the two stay distinct: "a b+c" becomes
// "a+b%2Bc".
QByteArray formComponent(const QString& text) {
  // toPercentEncoding leaves exactly the letters, digits and "-._~".
  return QUrl::toPercentEncoding(text).replace("%20", "+");
}

}  // namespace

std::optional<QUrl> ClientHandover::parseManagerEndpoint(const QString& managerAddress) {
  QString text = managerAddress.trimmed();
  // Without a scheme, "mgr:8443" could be parsed with "mgr" as the scheme and no host.
  if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("https://"));
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

// Only host and port are taken over. Any scheme, path, query or user name in the input is dropped,
// and the result is always https.
std::optional<QString> ClientHandover::managerOrigin(const QString& managerAddress) {
  const auto endpoint = parseManagerEndpoint(managerAddress);
  if (!endpoint) return std::nullopt;
  QString host = endpoint->host(QUrl::FullyEncoded).toLower();
  // QUrl::host() returns an IPv6 address without its brackets, which are needed again before a
  // port or path can follow.
  if (host.contains(u':')) host = u'[' + host + u']';
  QString origin = QStringLiteral("https://") + host;
  const int port = endpoint->port();
  // QUrl reports -1 when no port is written. So 443 is left out, while 8443 gives ":8443".
  if (port != -1 && port != 443) origin += u':' + QString::number(port);
  return origin + QString::fromLatin1(kConsolePath);
}

QByteArray ClientHandover::encodeQuery(const Parameters& parameters) {
  QByteArray query;
  for (const auto& [key, value] : parameters) {
    if (!query.isEmpty()) query += '&';
    query += formComponent(key) + '=' + formComponent(value);
  }
  return query;
}

std::optional<QUrl> ClientHandover::buildUri(const QString& managerAddress, const Parameters& parameters) {
  const auto origin = managerOrigin(managerAddress);
  if (!origin) return std::nullopt;
  // The query is already encoded, so the address is parsed as encoded bytes and not encoded a
  // second time.
  const QUrl url = QUrl::fromEncoded(origin->toUtf8() + '?' + encodeQuery(parameters), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<QUrl> ClientHandover::buildSpaceUri(const QString& lang, const QString& managerAddress,
                                                  const std::optional<QString>& spaceId, const QString& ticket) {
  if (ticket.isEmpty()) return std::nullopt;
  if (spaceId && spaceId->trimmed().isEmpty()) return std::nullopt;
  Parameters parameters{{QStringLiteral("ticket"), ticket}};
  // An absent id leaves "space" out and still gives an address, unlike a blank one, which is
  // refused above.
  if (spaceId) parameters.emplace_back(QStringLiteral("space"), *spaceId);
  parameters.emplace_back(QStringLiteral("lang"), lang);
  return buildUri(managerAddress, parameters);
}

std::optional<QUrl> ClientHandover::buildCreatePersonalUri(const QString& lang, const QString& managerAddress,
                                                           const QString& ticket) {
  if (ticket.isEmpty()) return std::nullopt;
  return buildUri(managerAddress, {{QStringLiteral("ticket"), ticket},
                                   {QStringLiteral("intent"), QStringLiteral("create-personal")},
                                   {QStringLiteral("lang"), lang}});
}

}  // namespace app
