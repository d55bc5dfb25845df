// Names and descriptions of networks and nodes in the user's language, and the
// rule for which names may be shown at all (never an id, "null" or "--").
#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared/modules/connection/tunnel_config/manager_messages.h"

namespace connection {

using NameEntries = std::vector<std::pair<QString, QString>>;
using NameMap = google::protobuf::Map<std::string, std::string>;

// The lower-case language code of the application's locale, else the device's;
// empty when neither is known.
QString currentLanguageCode();

// The first entry whose key matches the language (any case) and whose value is
// not blank, as stored (untrimmed); else the fallback.
QString resolveNetworkDisplayName(const NameEntries& names, const QString& fallback);
// A manager map, walked in key order so the answer never depends on hashing.
QString resolveNetworkDisplayName(const NameMap& names, const QString& fallback);

// The language's description trimmed (possibly empty); empty without an entry.
QString resolveNetworkDescription(const NameEntries& descriptions);
QString resolveNetworkDescription(const NameMap& descriptions);

QString localizedName(const NetworkInfo& network);
QString localizedName(const ServiceNodeInfo& node);

// Not blank and not "null" in any case.
bool isUsableDisplayName(const QString& name);
// The first candidate, trimmed, that is usable, not "--" and not the id itself.
std::optional<QString> firstUsableDisplayName(const QString& id, std::initializer_list<std::optional<QString>> candidates);

}  // namespace connection
