/*
 * Turns a link into a request in steps: parse the URL strictly, check its fixed parts, decode the
 * three known query keys, then compare the manager with the current one. Any failed step yields no
 * value, without a reason. hasManagerMismatch repeats the same steps so the caller can tell a
 * valid link for another manager from a malformed one.
 */
#include "app/shared/modules/invitation_handover/invitation_handover_parser.h"

#include <QByteArray>

#include <map>
#include <vector>

#include "app/kit/clock.h"
#include "app/shared/modules/handover/client_handover.h"

namespace app {

namespace {

constexpr int kHttpsPort = 443;

// Form decoding by hand: "+" is a blank, then percent escapes as UTF-8. QUrlQuery
// would keep "+" and turn "%2B" into "+", so the two could not be told apart.
QString formDecode(QByteArray raw) {
  // The order matters: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c". Decoding first would turn the
  // escaped plus into a blank too.
  raw.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

// The decoded values of the keys we read, each with its number of occurrences.
struct QueryItems {
  std::map<QString, std::vector<QString>> values;
  // A missing key gives an empty string and a repeated key gives none, so "code=a&code=b" is
  // rejected instead of one value being picked.
  std::optional<QString> single(const QString& key) const {
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return QString();
    if (it->second.size() > 1) return std::nullopt;
    return it->second.front();
  }
};

QueryItems readQuery(const QUrl& uri) {
  QueryItems items;
  // Stays encoded until the pairs are split, so an escaped "&" or "=" inside a value does not act
  // as a separator.
  const QByteArray query = uri.query(QUrl::FullyEncoded).toUtf8();
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    // Only the first "=" separates: "code=a=b" gives the value "a=b", and a bare "code" gives an
    // empty one.
    const qsizetype eq = pair.indexOf('=');
    const QString key = formDecode(eq < 0 ? pair : pair.left(eq));
    if (key != QLatin1String("v") && key != QLatin1String("code") && key != QLatin1String("manager")) continue;
    items.values[key].push_back(eq < 0 ? QString() : formDecode(pair.mid(eq + 1)));
  }
  return items;
}

std::optional<QUrl> parseLink(const QString& link) {
  const QUrl uri(link, QUrl::StrictMode);
  if (!uri.isValid()) return std::nullopt;
  return uri;
}

// No value when the client has no usable manager address; neither a match nor a mismatch can then
// be told.
std::optional<QUrl> currentOrigin(const QString& currentManagerAddress) {
  const auto origin = ClientHandover::managerOrigin(currentManagerAddress);
  if (!origin) return std::nullopt;
  const QUrl url(*origin, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

std::optional<QUrl> InvitationHandoverParser::tryParseManager(const QString& value) {
  // After the prefix these characters would start a path, user info or a query, and the host would
  // no longer be the whole value. "host:8443" passes.
  if (value.contains(u'/') || value.contains(u'@') || value.contains(u'?')) return std::nullopt;
  const QUrl url(QStringLiteral("https://") + value, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  return url;
}

std::optional<InvitationSchemeValues> InvitationHandoverParser::tryParseSchemeValues(const QUrl& uri) {
  if (!uri.isValid() || uri.scheme() != QLatin1String("orbelan") || uri.host() != QLatin1String("invite") ||
      !uri.userInfo().isEmpty()) {
    return std::nullopt;
  }
  const QString path = uri.path();
  if ((!path.isEmpty() && path != QLatin1String("/")) || !uri.fragment().isEmpty()) return std::nullopt;

  const QueryItems items = readQuery(uri);
  const auto version = items.single(QStringLiteral("v"));
  const auto code = items.single(QStringLiteral("code"));
  const auto manager = items.single(QStringLiteral("manager"));
  if (!version || !code || !manager) return std::nullopt;
  if (*version != QLatin1String("2")) return std::nullopt;
  // Lengths are measured after decoding, so "%41" counts as one character. The empty check also
  // catches a missing key.
  if (code->isEmpty() || code->size() > kMaxCodeLength) return std::nullopt;
  if (manager->isEmpty() || manager->size() > kMaxManagerLength) return std::nullopt;
  auto managerUrl = tryParseManager(*manager);
  if (!managerUrl) return std::nullopt;
  return InvitationSchemeValues{*code, *managerUrl};
}

bool InvitationHandoverParser::isCurrentManager(const QUrl& linkManager, const QUrl& currentManager) {
  const QString host = linkManager.host();
  if (host.isEmpty()) return false;
  if (host.compare(currentManager.host(), Qt::CaseInsensitive) != 0) return false;
  // "host" and "host:443" are the same manager, "host:8443" is another.
  return linkManager.port(kHttpsPort) == currentManager.port(kHttpsPort);
}

std::optional<InvitationHandoverRequest> InvitationHandoverParser::tryParse(const QString& link,
                                                                           const QString& currentManagerAddress) {
  const auto uri = parseLink(link);
  if (!uri) return std::nullopt;
  const auto values = tryParseSchemeValues(*uri);
  if (!values) return std::nullopt;
  const auto origin = currentOrigin(currentManagerAddress);
  if (!origin || !isCurrentManager(values->manager, *origin)) return std::nullopt;
  // The lifetime starts when the link is accepted; the link itself carries no time.
  return InvitationHandoverRequest{values->code, kit::processClock().wallNow().addSecs(kLifetimeSeconds)};
}

bool InvitationHandoverParser::hasManagerMismatch(const QString& link, const QString& currentManagerAddress) {
  const auto uri = parseLink(link);
  const auto origin = currentOrigin(currentManagerAddress);
  // An unknown current manager is not a mismatch, so the user is not told that the link belongs
  // elsewhere.
  if (!uri || !origin) return false;
  const auto values = tryParseSchemeValues(*uri);
  return values && !isCurrentManager(values->manager, *origin);
}

}  // namespace app
