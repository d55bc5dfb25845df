#include "runner/native/dns_split/rule_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace runner::dns {

// One line per rule: link, domain, 0 or 1, servers added and all servers, each joined by ",". Domains and servers
// passed the whitelist and address checks, so they hold no tab, comma or line break.
std::vector<RecordedRule> RuleRecord::load() const {
  std::vector<RecordedRule> rules;
  QFile file(QString::fromStdString(path_));
  if (!file.open(QIODevice::ReadOnly)) return rules;
  while (!file.atEnd()) {
    QList<QByteArray> fields = file.readLine().trimmed().split('\t');
    if (fields.size() != 5) continue;
    bool ok = false;
    RecordedRule rule;
    rule.link = fields[0].toUInt(&ok);
    if (!ok || rule.link == 0 || fields[1].isEmpty()) continue;
    rule.domain = fields[1].toStdString();
    rule.routingDomainAdded = fields[2] == "1";
    for (const QByteArray& server : fields[3].split(','))
      if (!server.isEmpty()) rule.serversAdded.insert(server.toStdString());
    for (const QByteArray& server : fields[4].split(','))
      if (!server.isEmpty()) rule.servers.insert(server.toStdString());
    rules.push_back(std::move(rule));
  }
  return rules;
}

bool RuleRecord::save(const std::vector<RecordedRule>& rules) const {
  QString path = QString::fromStdString(path_);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // Written beside and renamed over, without a sync: the record lives in a runtime
  // folder that a reboot empties anyway, and a sync would stall the loop.
  QString temporary = path + QStringLiteral(".new");
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  for (const RecordedRule& rule : rules) {
    QByteArray line = QByteArray::number(rule.link) + '\t' + QByteArray::fromStdString(rule.domain) + '\t' +
                      (rule.routingDomainAdded ? "1" : "0") + '\t';
    auto join = [](const std::set<std::string>& servers) {
      QByteArray joined;
      for (const std::string& server : servers) joined += (joined.isEmpty() ? "" : ",") + QByteArray::fromStdString(server);
      return joined;
    };
    file.write(line + join(rule.serversAdded) + '\t' + join(rule.servers) + '\n');
  }
  file.close();
  if (file.error() != QFileDevice::NoError) return false;
  return std::rename(temporary.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0;
}

}  // namespace runner::dns
