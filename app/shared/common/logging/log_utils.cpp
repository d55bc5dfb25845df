/*
 * Takes log messages, cleans and masks them, and passes them to a memory log and to the files of
 * the current account. A message runs through log or writeToFile to emitLine; while no account is
 * known its file copy waits in a queue, which setLoggingEnabled flushes once logging is on for an
 * account. That method also tells the tunnel plug-in about the switch, and a generation counter
 * keeps an overtaken switch from flushing. File access runs as writer jobs whose results return to
 * the thread of context_. initFileLogging restores the stored choice, and enterAccountTransition
 * clears the state between two accounts.
 */
#include "app/shared/common/logging/log_utils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdio>

#include "app/shared/common/logging/log_export.h"
#include "app/shared/common/logging/log_file_renderer.h"
#include "app/shared/common/logging/log_file_writer.h"
#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/log_redaction.h"
#include "app/shared/common/logging/log_tags.h"
#include "app/shared/common/logging/log_time_format.h"
#include "app/shared/common/logging/qt_message_hook.h"
#include "app/shared/common/tunnel_plugin_channels/tunnel_plugin_channel_names.h"
#include "ui_engine/channels/method_channel.h"

namespace app {

namespace {

QString defaultLogRoot() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
}

kit::Clock& clock() { return kit::processClock(); }

}  // namespace

// An empty root or a missing store falls back to a default, so store_ is never null. A store
// passed in is borrowed and must stay alive while it is set. The object belongs on a thread with a
// running event loop, because context_ receives the results of writer jobs there.
LogUtils::LogUtils(Options options)
    : logRoot_(options.logRoot.isEmpty() ? defaultLogRoot() : options.logRoot),
      ownStore_(std::make_unique<InMemoryLoggingAccountStore>()),
      store_(options.accountStore != nullptr ? options.accountStore : ownStore_.get()),
      messenger_(options.pluginMessenger),
      context_(std::make_unique<QObject>()),
      writer_(std::make_unique<LogFileWriter>(logRoot_)) {}

LogUtils::LogUtils() : LogUtils(Options{}) {}

LogUtils::~LogUtils() = default;

// Null switches back to the own in-memory store; nothing is copied from one store to the other.
void LogUtils::setAccountStore(LoggingAccountStore* store) { store_ = store != nullptr ? store : ownStore_.get(); }

void LogUtils::setPluginMessenger(uiengine::BinaryMessenger* messenger) { messenger_ = messenger; }

QString LogUtils::accountFolder() const {
  return accountId_.isEmpty() ? QString() : logAccountFolder(logRoot_, accountId_);
}

void LogUtils::waitForFileWrites() { writer_->waitIdle(); }

// ---- lines

void LogUtils::info(const QString& message, const QString& tag) { log(message, LogLevel::info, tag); }

void LogUtils::warning(const QString& message, const QString& tag) { log(message, LogLevel::warning, tag); }

void LogUtils::error(const QString& message, const QString& tag) { log(message, LogLevel::error, tag); }

void LogUtils::debug(const QString& message, const QString& tag) { log(message, LogLevel::debug, tag); }

// The empty tag becomes "APP" in the memory log, while the file tag may still come from a word in
// the message.
void LogUtils::success(const QString& message) { log(message, LogLevel::info, QString()); }

// Skips only the console: the line reaches the memory log as well as the file path.
void LogUtils::writeToFile(const QString& message, const QString& tag, LogLevel level) {
  emitLine(message, level, tag);
}

void LogUtils::log(const QString& message, std::optional<LogLevel> level, const QString& tag, LogTarget target) {
  // Only a missing level is inferred from the wording; a given level is kept even if the text says
  // "failed".
  const LogLevel resolved = level ? *level : inferLevelFromMessage(message);
  if (target != LogTarget::file) {
    printToConsole(message, resolved, tag);
  }
  if (target != LogTarget::console) {
    emitLine(message, resolved, tag);
  }
}

void LogUtils::printToConsole(const QString& message, LogLevel level, const QString& tag) const {
  // Off in this application; kept for developers' builds.
  if (!consoleEnabled_) {
    return;
  }
  const QString line = formatLocalLogTime(clock().wallNow()) + QStringLiteral(" [") + logLevelLabel(level) +
                       QStringLiteral("] [") + normalizeTag(tag) + QStringLiteral("] ") + sanitizeMessage(message);
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

void LogUtils::emitLine(const QString& message, LogLevel level, const QString& tag) {
  // Debug lines are never kept. Pending mode lets the others through although logging is off, so
  // that lines from before login are not lost.
  if (level == LogLevel::debug || !(loggingEnabled_ || pendingMode_)) {
    return;
  }
  const QString normalizedTag = normalizeTag(tag);
  const QString sanitized = sanitizeMessage(message);
  const QString fileText = sanitizeFileMessage(sanitized);
  const QDateTime now = clock().wallNow();
  // One instant supplies the memory line, the file line and the file date, so they cannot disagree
  // around midnight.
  const LocalLogStamp stamp = localLogStamp(now.toMSecsSinceEpoch());
  const QString& timeText = stamp.text;

  QString memoryLine;
  // The fixed marks " [", "] [" and "] " take 7 of the 16 extra characters, leaving 9 for the
  // level label.
  memoryLine.reserve(timeText.size() + normalizedTag.size() + fileText.size() + 16);
  memoryLine.append(timeText).append(QStringLiteral(" [")).append(logLevelLabel(level));
  memoryLine.append(QStringLiteral("] [")).append(normalizedTag).append(QStringLiteral("] ")).append(fileText);

  logToFile(sanitized, level, normalizedTag, fileText, now, stamp);
  memoryLog_.appendLine(memoryLine);
}

// Builds a checked event and logs its rendered text through the same masking as other lines. If
// the fields are rejected, the error is returned and nothing is logged.
std::optional<LogArgumentError> LogUtils::event(LogEventName name, LogLevel level, LogTag tag,
                                                std::optional<LogEventErrorKind> errorKind,
                                                std::optional<ManagerEndpoint> managerEndpoint) {
  GovernedEventFields fields;
  fields.errorKind = errorKind;
  if (managerEndpoint) {
    fields.managerSource = managerEndpoint->source;
    // An empty host leaves the field unset instead of passing an empty value to the check.
    if (!managerEndpoint->host.isEmpty()) {
      fields.managerHost = managerEndpoint->host;
    }
    fields.managerPort = managerEndpoint->port;
  }
  auto created = GovernedLogEvent::create(name, level, tag, std::move(fields));
  if (auto* error = std::get_if<LogArgumentError>(&created)) {
    return *error;
  }
  log(std::get<GovernedLogEvent>(created).renderHumanMessage(), level, logTagText(tag), LogTarget::both);
  return std::nullopt;
}

// The host name is accepted but not written; the line carries only the error kind and, if there is
// one, the system error number.
void LogUtils::dnsResolveFailure(const DnsLookupError& error, const QString& /*host*/) {
  QString message = QStringLiteral("dns resolve failed errorKind=") + dnsErrorKindText(classifyDnsError(error));
  if (const auto code = extractOsErrno(error)) {
    message += QStringLiteral(" osErrno=") + QString::number(*code);
  }
  warning(message, QStringLiteral("DNS"));
}

void LogUtils::logToFile(const QString& sanitized, LogLevel level, const QString& tag, const QString& fileText,
                         const QDateTime& now, const LocalLogStamp& stamp) {
  // The file tag is taken from the sanitized text, not from fileText, where a summary or mask may
  // have replaced the word that names the flow.
  PendingFileLog line{sanitized, level, tag, normalizeFileTag(tag, sanitized), fileText, now, stamp.text};
  if (pendingMode_) {
    pending_.push(std::move(line));
    return;
  }
  enqueueFileLog(line, stamp.date);
}

void LogUtils::enqueueFileLog(const PendingFileLog& line, const QDate& writeDate) {
  // Without an account there is no folder to write to, so the line is dropped here; keeping early
  // lines is the job of the pending queue.
  if (!loggingEnabled_ || accountId_.isEmpty()) {
    return;
  }
  writer_->append(FileLogLine{accountId_, writeDate, line.createdAt.toMSecsSinceEpoch(), line.timeText,
                              logLevelLabel(line.level), line.fileTag, line.fileText});
}

void LogUtils::flushPendingFileLogs(std::int64_t generation) {
  // Flushed lines get today's date but keep their creation time: a line from 23:59 flushed after
  // midnight is handed over under the new date with its old time text.
  const QDate today = clock().wallNow().toLocalTime().date();
  while (!pending_.empty()) {
    // A newer switch has taken over, so the queue and pendingMode_ are left to it. If switch 3
    // resumes after switch 4 began, 4 differs from 3 and nothing is written.
    if (pendingGeneration_ != generation) {
      return;
    }
    auto line = pending_.takeOldest();
    enqueueFileLog(*line, today);
  }
  if (pendingGeneration_ == generation) {
    pendingMode_ = false;
  }
}

void LogUtils::discardPendingFileLogs() {
  pendingMode_ = false;
  // Queued lines are also in the memory log, which is therefore cleared as a whole; with an empty
  // queue it is left alone.
  if (!pending_.empty()) {
    pending_.clear();
    memoryLog_.clear();
  }
}

// ---- switching

void LogUtils::updateWriterGate() { writer_->setGate(loggingEnabled_, accountId_); }

// Changes the switch and, if an id is given, the account. The id is taken by value because it is
// used again after the coroutine has been suspended.
kit::Task<void> LogUtils::setLoggingEnabled(bool enabled, QString accountId) {
  const bool hasAccount = !accountId.isEmpty();
  bool accountChanged = false;
  // An empty id leaves accountId_ as it is, so a caller that wants no account must clear it first.
  if (hasAccount && accountId != accountId_) {
    accountId_ = accountId;
    fileReady_ = false;
    accountChanged = true;
  }
  if (hasAccount) {
    store_->setLoggingAccountConfirmed(true);
    // The store keeps the opposite value: enabling logging stores false.
    store_->setZeroLogEnabled(accountId, !enabled);
  }
  loggingEnabled_ = enabled;
  // Marks every earlier switch that is still waiting below as outdated, so that its flush does
  // nothing.
  const std::int64_t generation = ++pendingGeneration_;
  // The writer holds its own copy of the switch and account, which must be renewed after both have
  // changed.
  updateWriterGate();
  if (!enabled) {
    // Off without an account means that the user's choice is not known yet, so lines are queued.
    // Off with an account is that choice, so queued lines are dropped.
    if (!hasAccount) {
      pendingMode_ = true;
    } else {
      discardPendingFileLogs();
    }
  }
  setQtDiagnosticsSilenced(!enabled);
  // A changed account forces the clean-up; otherwise it runs only when the interval has passed.
  cleanupAllAccountLogFiles(accountChanged);
  ensureCleanupTimer();

  std::optional<QString> logDir;
  if (enabled && hasAccount) {
    auto prepared = prepareAccountFolder(accountId);
    // Awaited before the plug-in calls because the folder path is sent with the second one. If no
    // path comes back, "logDir" is left out.
    logDir = co_await prepared;
  }

  if (messenger_ != nullptr) {
    uiengine::ValueMap logArguments;
    logArguments.set("enabled", enabled);
    if (hasAccount) {
      logArguments.set("accountId", accountId);
    }
    // The plug-in's answer does not matter, nor does a missing plug-in.
    auto logCall =
        uiengine::MethodChannel(*messenger_, yarv::tunnelLogChannelName()).call("setLoggingEnabled", logArguments);
    co_await logCall;

    uiengine::ValueMap controlArguments;
    controlArguments.set("enabled", enabled);
    if (hasAccount) {
      controlArguments.set("accountId", accountId);
    }
    if (logDir) {
      controlArguments.set("logDir", *logDir);
    }
    auto controlCall = uiengine::MethodChannel(*messenger_, yarv::wgcontrolChannelName())
                           .call("setFileLoggingEnabled", controlArguments);
    co_await controlCall;
  }

  // The flush comes last; until it is done, new lines keep joining the queue behind the older
  // ones, which preserves their order.
  if (enabled && hasAccount) {
    flushPendingFileLogs(generation);
  }
}

kit::Task<void> LogUtils::initFileLogging() {
  if (!initDone_) {
    // Set before the first wait, so a second call made meanwhile does not repeat the restore.
    initDone_ = true;
    // Qt's own diagnostics are silenced with the log from here on.
    installQtMessageHook();
    const QString id = store_->getLastLoginAccountId();
    if (!id.isEmpty() && store_->getLoggingAccountConfirmed()) {
      // The stored value is inverted here and inverted back when saved: a stored false enables
      // logging and is saved as false again.
      auto restore = setLoggingEnabled(!store_->getZeroLogEnabled(id), id);
      co_await restore;
    } else {
      // With no confirmed account this starts pending mode, and lines wait for a login.
      auto unconfirmed = setLoggingEnabled(false);
      co_await unconfirmed;
    }
  }
  if (loggingEnabled_ && !accountId_.isEmpty()) {
    // The job gets copies because accountId_ may change before it runs.
    const QString account = accountId_;
    const QDate today = clock().wallNow().toLocalTime().date();
    auto prepared = onWriter<bool>([this, account, today] {
      bool existed = false;
      const auto folder = writer_->prepareAccountFolder(account, &existed);
      writer_->ensureDayFile(account, today);
      return folder.has_value() && existed;
    });
    const bool existed = co_await prepared;
    if (existed) {
      // Forced because the clean-up in setLoggingEnabled may just have restarted the interval,
      // which would make a plain call return at once.
      cleanupAllAccountLogFiles(true);
    }
    fileReady_ = true;
  }
}

// Clears queue, account and memory log before switching off, so no line of the old account reaches
// the next one. As accountId_ is already empty, the switch ends in pending mode, and later lines
// wait for the new account.
kit::Task<void> LogUtils::enterAccountTransition() {
  discardPendingFileLogs();
  accountId_.clear();
  fileReady_ = false;
  memoryLog_.clear();
  store_->setLoggingAccountConfirmed(false);
  auto disable = setLoggingEnabled(false);
  co_await disable;
}

// ---- clean-up

void LogUtils::cleanupAllAccountLogFiles(bool force) {
  const kit::MonoTime now = clock().now();
  // The interval is measured on the monotonic clock, so changing the system time neither delays
  // nor repeats a clean-up. The first call finds no earlier run and goes ahead.
  if (!force && lastCleanupAt_ && now - *lastCleanupAt_ < kCleanupInterval) {
    return;
  }
  lastCleanupAt_ = now;
  const QDateTime wallNow = clock().wallNow().toLocalTime();
  // The job owns copies of the root and the time and does not touch this object.
  writer_->post([root = logRoot_, wallNow] { cleanupAccountLogFolders(root, wallNow); });
}

void LogUtils::ensureCleanupTimer() {
  // Every switch calls this, so a running timer is kept rather than restarted.
  if (cleanupTimer_.isActive()) {
    return;
  }
  cleanupTimer_ = clock().every(std::chrono::duration_cast<kit::Duration>(kCleanupInterval),
                                [this] { cleanupAllAccountLogFiles(); });
}

// ---- writer jobs

template <typename T, typename Job>
kit::Task<T> LogUtils::onWriter(Job job) {
  // The job and this coroutine share the completer: the job's result is completed through it, and
  // the future taken from it below is what the coroutine waits for.
  kit::Completer<T> done;
  QObject* context = context_.get();
  writer_->post([job = std::move(job), done, context]() mutable {
    T value = job();
    // The queued call completes the result on the thread of context_, so the waiting coroutine
    // does not continue inside the writer job. It needs that thread's event loop to be running.
    QMetaObject::invokeMethod(
        context, [done, value = std::move(value)]() mutable { done.complete(std::move(value)); }, Qt::QueuedConnection);
  });
  auto future = done.future();
  T value = co_await future;
  co_return value;
}

kit::Task<std::optional<QString>> LogUtils::prepareAccountFolder(QString accountId) {
  auto prepared =
      onWriter<std::optional<QString>>([this, accountId] { return writer_->prepareAccountFolder(accountId); });
  auto folder = co_await prepared;
  co_return folder;
}

// Returns the rendered text of today's file, or an empty string while logging is off. Failures
// come back as text in the same string.
kit::Task<QString> LogUtils::readCurrentLogFile() {
  if (!loggingEnabled_) {
    co_return QString();
  }
  const QString account = accountId_;
  const QDate today = clock().wallNow().toLocalTime().date();
  auto read = onWriter<QString>([this, account, today]() -> QString {
    // Called before reading so that a day without lines also has a file to open.
    const auto path = writer_->ensureDayFile(account, today);
    if (!path) {
      return QStringLiteral("Read log file failed: cannot open today's log file");
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
      return QStringLiteral("Read log file failed: ") + file.errorString();
    }
    return LogFileContentRenderer::render(QString::fromUtf8(file.readAll())).text;
  });
  QString text = co_await read;
  co_return text;
}

kit::Task<std::optional<QString>> LogUtils::readRecentLogFiles(int days) {
  // Logging off and no account both give an empty string; a missing value can come only from the
  // export itself.
  if (!loggingEnabled_) {
    co_return QString();
  }
  // Worked out before the job is posted, so a later account change cannot redirect the read.
  const QString folder = accountFolder();
  const QDateTime now = clock().wallNow();
  auto exported = onWriter<std::optional<QString>>([folder, now, days] {
    if (folder.isEmpty()) {
      return std::optional<QString>(QString());
    }
    return exportRecentLogFiles(folder, now, days);
  });
  auto text = co_await exported;
  co_return text;
}

kit::Task<QStringList> LogUtils::getAllLogFiles() {
  if (!loggingEnabled_) {
    co_return QStringList();
  }
  // An empty folder means no account and gives an empty list.
  const QString folder = accountFolder();
  auto listed = onWriter<QStringList>([folder] {
    QStringList paths;
    if (!folder.isEmpty()) {
      for (const QFileInfo& info : listLogFiles(folder)) {
        paths << info.absoluteFilePath();
      }
    }
    return paths;
  });
  QStringList paths = co_await listed;
  co_return paths;
}

// The shared instance starts with the default root, its own in-memory store and no messenger; the
// setters replace the latter two. Its destructor never runs, so code that runs late at exit can
// still call it.
LogUtils& logUtil() {
  static LogUtils* instance = new LogUtils();  // kept until the process ends
  return *instance;
}

}  // namespace app
