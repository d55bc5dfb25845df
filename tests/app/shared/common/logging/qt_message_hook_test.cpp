// Qt's own diagnostics: passed on to the handler that was in place, silenced while
// logging is off, harmless HTTP and image errors dropped, and never kept in the log.
#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>

#include "app/shared/common/logging/qt_message_hook.h"
#include "tests/app/shared/common/logging/qstring_printer.h"

namespace app {
namespace {

QStringList& seen() {
  static QStringList messages;
  return messages;
}

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) { seen() << message; }

TEST(QtMessageHook, ForwardsFiltersAndSilences) {
  const QtMessageHandler original = qInstallMessageHandler(&recordingHandler);
  installQtMessageHook();
  installQtMessageHook();
  setQtDiagnosticsSilenced(false);
  seen().clear();

  setQtDiagnosticsRoute("/home");
  qWarning("QWidget::repaint: Recursive repaint detected");
  qWarning("HttpException: Invalid statusCode: 404");
  setQtDiagnosticsSilenced(true);
  qWarning("while logging is off");
  setQtDiagnosticsSilenced(false);
  setQtDiagnosticsRoute(QString());
  qInfo("back on");

  EXPECT_EQ(seen(), QStringList({"[route /home] QWidget::repaint: Recursive repaint detected", "back on"}));
  qInstallMessageHandler(original);
}

TEST(QtMessageHook, IgnoredToolkitErrors) {
  EXPECT_TRUE(isIgnoredToolkitError(u"Exception: resolving an image codec failed"));
  EXPECT_TRUE(isIgnoredToolkitError(u"bad gateway 502"));
  EXPECT_TRUE(isIgnoredToolkitError(u"x", u"#3 ImageProvider.load"));
  EXPECT_TRUE(isIgnoredToolkitError(u"x", u"#1 _loadAsync"));
  EXPECT_FALSE(isIgnoredToolkitError(u"Null check operator used on a null value", u"#0 main"));
}

}  // namespace
}  // namespace app
