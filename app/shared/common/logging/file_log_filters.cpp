/*
 * Three checks on a message bound for the log file. Two are stateless text tests; the third, the
 * duplicate filter, keeps a table of written times and asks isCriticalFileLog first, so critical
 * lines are neither dropped by it nor take up a slot. The noise test does not consult the critical
 * test, so the order in which a caller applies them decides which one wins.
 */
#include "app/shared/common/logging/file_log_filters.h"

#include <QRegularExpression>
#include <array>
#include <initializer_list>

namespace app {

namespace {

// The match is case-sensitive, so callers lower the text first and the listed words must be lower
// case.
bool containsAny(QStringView text, std::initializer_list<const char16_t*> words) {
  for (const char16_t* word : words) {
    if (text.contains(QStringView(word))) {
      return true;
    }
  }
  return false;
}

const std::array<QRegularExpression, 6>& noisePatterns() {
  auto compile = [](const char* pattern) {
    QRegularExpression re(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
    re.optimize();
    return re;
  };
  // Built once per thread on that thread's first call, so the patterns are not recompiled for each
  // log line.
  thread_local const std::array<QRegularExpression, 6> patterns{
      compile("^(IPC queued grpc event|Event dmg buffer enqueue) method=connectionLatency\\b"),
      compile("(^| - )Routine: .* - (started|stopped)$"),
      compile("^(Interface up requested|MTU updated:|DNS64: mapped .+ to itself\\.|UAPI: (Updating private "
              "key|Removing all peers))"),
      compile("^peer\\([^)]+\\) - (UAPI: .+|Starting|Sending keepalive packet|Received keepalive packet|Sending "
              "handshake initiation|Received handshake response)$"),
      compile("^UDP probe (send|response matched|recovery burst tick|recovery resend|failure confirm "
              "sequence)\\b"),
      compile("^(skip )?(UDP probe )?report (while paused|cooldown|skipped: current port unavailable)"),
  };
  return patterns;
}

}  // namespace

bool shouldSkipNoisyFileLog(QStringView text) {
  const QString trimmed = text.trimmed().toString();
  if (trimmed.contains(u"Unmapped non-English log")) {
    return true;
  }
  if (trimmed.toLower().contains(u"traffic stats updated")) {
    return true;
  }
  for (const auto& pattern : noisePatterns()) {
    if (pattern.match(trimmed).hasMatch()) {
      return true;
    }
  }
  return false;
}

// True for one of the fixed phrases alone, or for a configuration word together with an action
// word: "Config cache ready" passes through "config" and "cache", while "config loaded" has no
// listed action and fails.
bool isCriticalFileLog(QStringView text) {
  const QString lower = text.toString().toLower();
  if (containsAny(lower, {u"action_setup", u"actionsetup", u"action_connect", u"event send setup",
                          u"event send getconfig", u"route create exclude routes", u"network change detected",
                          u"udp bind has been updated", u"wireguard update failed"})) {
    return true;
  }
  if (!lower.contains(u"config") && !lower.contains(u"配置")) {
    return false;
  }
  return containsAny(lower,
                     {u"receive", u"apply", u"update", u"change",       u"unchanged", u"cache", u"queue", u"generation",
                      u"success", u"fail",  u"skip",   u"start tunnel", u"收到",      u"接收",  u"下发",  u"应用",
                      u"更新",    u"生成",  u"变化",   u"跳过",         u"成功",      u"失败"});
}

bool DuplicateFileLogFilter::shouldSkip(QStringView label, QStringView tag, QStringView text, std::int64_t timeMs) {
  if (label != u"INFO" || isCriticalFileLog(text)) {
    return false;
  }
  QString key;
  key.reserve(label.size() + tag.size() + text.size() + 2);
  key.append(label).append(u'|').append(tag).append(u'|').append(text);
  if (auto it = lastWritten_.find(key); it != lastWritten_.end()) {
    // A drop leaves the stored time alone, so the window runs from the last written line: after a
    // write at 0, a repeat at 3000 is dropped and one at 5000 is written.
    if (timeMs - it.value() < kWindowMs) {
      return true;
    }
    it.value() = timeMs;
    return false;
  }
  // Reached only for a new key. QHash keeps no order, so a full scan finds the entry with the
  // oldest time to evict.
  if (size() >= kMaxKeys) {
    auto oldest = lastWritten_.begin();
    for (auto it = lastWritten_.begin(); it != lastWritten_.end(); ++it) {
      if (it.value() < oldest.value()) {
        oldest = it;
      }
    }
    lastWritten_.erase(oldest);
  }
  lastWritten_.insert(key, timeMs);
  return false;
}

}  // namespace app
