// The hidden log viewer with a signed-in account whose log goes to today's file.
#include "app/shared/modules/more_settings/log_viewer_dialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QtTest/QTest>

#include "app/shared/common/logging/log_files.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/modules/more_settings/common_more_settings_widget.h"
#include "tests/app/shared/modules/more_settings/more_settings_fixture.h"
#include "tests/app/shared/support/app_window_fixture.h"

namespace moresettings {
namespace {

using app::logUtil;
using testsupport::allOf;
using testsupport::firstOf;

class LogViewerTest : public MoreSettingsFixture {
 protected:
  void SetUp() override {
    // The process logger's folder stays out of the user's data.
    QStandardPaths::setTestModeEnabled(true);
    MoreSettingsFixture::SetUp();
    if (HasFatalFailure()) return;
    // The account signed in earlier, confirmed for logging, zero-log mode off.
    // One account per test process: tests run side by side over the same log root.
    account = QStringLiteral("log-viewer-%1").arg(QCoreApplication::applicationPid());
    accounts.setLastLoginAccountId(account);
    accounts.setLoggingAccountConfirmed(true);
    logUtil().setAccountStore(&accounts);
    ASSERT_TRUE(await(finished(logUtil().initFileLogging())));
    // The process logger outlives the test: an earlier one may have switched it off.
    ASSERT_TRUE(await(finished(logUtil().setLoggingEnabled(true, account))));
    ASSERT_TRUE(logUtil().loggingEnabled());
    folder = logUtil().accountFolder();
    ASSERT_FALSE(folder.isEmpty());
    QWidget* page = host->currentWidget();
    new QVBoxLayout(page);
    screen = new app::CommonMoreSettingsWidget({}, page);
    page->layout()->addWidget(screen);
    screen->show();
    loop.drain();
  }
  void TearDown() override {
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
    MoreSettingsFixture::TearDown();
    logUtil().setAccountStore(nullptr);
  }

  // A line that reaches today's file, and the memory log set apart from it. The
  // line names its test: the process logger drops an INFO line it wrote moments ago.
  void writeToFile(const QString& line) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    logUtil().info(line + QStringLiteral(" in ") + QString::fromUtf8(test->name()), QStringLiteral("TEST"));
    logUtil().waitForFileWrites();
  }
  void setMemory(const QString& line) {
    logUtil().clearMemoryLog();
    logUtil().memoryLog().appendLine(line);
  }
  app::LogViewerDialog* viewer() const {
    for (auto* h : allOf<appui::MModalDialog>(window.get())) {
      if (!h->isClosed()) {
        if (auto* dialog = firstOf<app::LogViewerDialog>(h)) return dialog;
      }
    }
    return nullptr;
  }
  QString memory() const { return logUtil().memoryLog().text(); }
  void waitForMemory(const std::function<bool(const QString&)>& done) {
    pumpUntil([&] { return done(memory()); }, std::chrono::seconds(10));
    EXPECT_TRUE(done(memory())) << "the memory log is now: " << memory().toStdString();
  }

  app::InMemoryLoggingAccountStore accounts;
  QString account;
  QString folder;
  app::CommonMoreSettingsWidget* screen = nullptr;
};

TEST_F(LogViewerTest, TheFileReplacesTheMemoryLogAndTheViewerFollowsIt) {
  writeToFile(QStringLiteral("from the file"));
  setMemory(QStringLiteral("memory only"));
  screen->showLogDialog();
  app::LogViewerDialog* dialog = viewer();
  ASSERT_NE(dialog, nullptr);
  // Until the read ends, the memory log as it was.
  EXPECT_EQ(dialog->textArea()->toPlainText(), "memory only\n");
  EXPECT_TRUE(dialog->textArea()->isReadOnly());
  EXPECT_TRUE(dialog->textArea()->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  EXPECT_TRUE(dialog->textArea()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  waitForMemory([](const QString& text) { return text.contains("from the file"); });
  EXPECT_FALSE(memory().contains("memory only"));
  EXPECT_EQ(dialog->textArea()->toPlainText(), memory());
  EXPECT_TRUE(dialog->showsText());

  // The first line after the refresh trims the log (the viewer takes the new text);
  // later lines are added at the end and the text already laid out stays as it is.
  logUtil().info(QStringLiteral("first while open"), QStringLiteral("TEST"));
  EXPECT_EQ(dialog->textArea()->toPlainText(), memory());
  dialog->textArea()->document()->firstBlock().setUserState(7);
  logUtil().info(QStringLiteral("while open"), QStringLiteral("TEST"));
  EXPECT_TRUE(dialog->textArea()->toPlainText().endsWith("while open\n"));
  EXPECT_EQ(dialog->textArea()->toPlainText(), memory());
  EXPECT_EQ(dialog->textArea()->document()->firstBlock().userState(), 7);

  // A tap outside leaves it open.
  QTest::mouseClick(window->findChild<QWidget*>("kit.modal.barrier"), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(navigator->hasModal());
  dialog->closeButton()->click();
  loop.drain();
  EXPECT_FALSE(navigator->hasModal());
}

TEST_F(LogViewerTest, CopyBeforeTheReadEndsCopiesTheOldTextAndTheReadStillReplacesTheLog) {
  writeToFile(QStringLiteral("from the file"));
  setMemory(QStringLiteral("old text"));
  screen->showLogDialog();
  ASSERT_NE(viewer(), nullptr);
  viewer()->copyButton()->click();
  loop.drain();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "old text\n");
  EXPECT_FALSE(navigator->hasModal());
  EXPECT_EQ(appui::currentFeedbackToast()->label()->text(), "Copied.");
  waitForMemory([](const QString& text) { return text.contains("from the file"); });
  EXPECT_FALSE(memory().contains("old text"));
}

TEST_F(LogViewerTest, ZeroLogModeShowsNoLogsEmptiesTheMemoryLogAndCopiesTheEmptyText) {
  writeToFile(QStringLiteral("written before zero-log"));
  // As the account security screen switches it on.
  accounts.setZeroLogEnabled(account, true);
  ASSERT_TRUE(await(finished(logUtil().setLoggingEnabled(false, account))));
  setMemory(QStringLiteral("kept in memory"));
  QGuiApplication::clipboard()->setText(QStringLiteral("something"));
  screen->showLogDialog();
  waitForMemory([](const QString& text) { return text.isEmpty(); });
  app::LogViewerDialog* dialog = viewer();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->showsText());
  EXPECT_EQ(dialog->emptyLabel()->text(), "No Logs");
  dialog->copyButton()->click();
  loop.drain();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
  EXPECT_EQ(appui::currentFeedbackToast()->label()->text(), "Copied.");
}

TEST_F(LogViewerTest, AFileThatCannotBeReadShowsWhy) {
  const QDate today = kit::processClock().wallNow().toLocalTime().date();
  const QString path = folder + QLatin1Char('/') + app::logFileName(today);
  // The test folder outlives the process: a folder an earlier run left in the file's place.
  if (QFileInfo(path).isDir()) ASSERT_TRUE(QDir(path).removeRecursively());
  writeToFile(QStringLiteral("first"));
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path));  // today's file is a folder now
  screen->showLogDialog();
  waitForMemory([](const QString& text) { return text.startsWith("Read log file failed: "); });
  ASSERT_NE(viewer(), nullptr);
  EXPECT_TRUE(viewer()->textArea()->toPlainText().startsWith("Read log file failed: "));
  EXPECT_TRUE(viewer()->showsText());
  EXPECT_TRUE(QDir(path).removeRecursively());
}

}  // namespace
}  // namespace moresettings

namespace moresettings {
namespace {

// Whether every character of a log line takes the same advance in `font`, as
// columns of a log need; what fontconfig says of the font's spacing may be unset.
bool everyCharacterOneWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(QLatin1Char('0'));
  for (const QChar c : QStringLiteral("iIlW.m [ ]:-_M1|"))
    if (metrics.horizontalAdvance(c) != width) return false;
  return width > 0;
}

// A log cut at its cap inside a line: the viewer starts at the next whole line,
// opens at the newest one in a fixed-pitch font, and drops whole lines as it follows.
TEST(LogViewerText, StartsAtALineOpensAtTheNewestAndIsFixedPitch) {
  app::MemoryLog log;
  const auto line = [](int i) { return QStringLiteral("line %1 ").arg(i, 5, 10, QChar('0')) + QString(26, '.'); };
  for (int i = 0; i < 2000; ++i) log.appendLine(line(i));
  ASSERT_EQ(log.text().size(), app::MemoryLog::kMaxChars);
  ASSERT_FALSE(log.text().startsWith("line ")) << "the cap cuts inside a line";
  app::LogViewerDialog dialog(log, 700);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QPlainTextEdit* text = dialog.textArea();
  EXPECT_TRUE(text->toPlainText().startsWith("line "));
  EXPECT_TRUE(log.text().endsWith(text->toPlainText()));
  EXPECT_TRUE(everyCharacterOneWidth(text->font()));
  QScrollBar* bar = text->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  for (int i = 2000; i < 2100; ++i) log.appendLine(line(i));
  EXPECT_TRUE(text->toPlainText().startsWith("line "));
  EXPECT_TRUE(text->toPlainText().endsWith(line(2099) + "\n"));
  EXPECT_LE(text->toPlainText().size(), app::MemoryLog::kMaxChars);
  EXPECT_EQ(bar->value(), bar->maximum()) << "a reader at the end keeps the newest line in view";
}

}  // namespace
}  // namespace moresettings

namespace moresettings {
namespace {

// Today's whole file (megabytes, far over the memory log's cap) as the refresh puts it.
QString manyLines(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("line %1 ").arg(i, 6, 10, QChar('0')) + QString(40, '.') + '\n';
  return text;
}

// The newest lines are there at once, scrolled to; the whole text, its first line
// included, follows without the reader losing the end.
TEST(LogViewerText, ALongTextShowsItsNewestLinesAtOnceThenAllOfIt) {
  app::MemoryLog log;
  const QString whole = manyLines(60'000);
  log.replace(whole);
  app::LogViewerDialog dialog(log, 700);
  dialog.show();
  QPlainTextEdit* text = dialog.textArea();
  QScrollBar* bar = text->verticalScrollBar();
  EXPECT_TRUE(dialog.wholeTextPending());
  EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral("line 059999 ") + QString(40, '.') + '\n'));
  EXPECT_TRUE(text->toPlainText().startsWith("line "));
  EXPECT_LT(text->toPlainText().size(), whole.size());
  EXPECT_EQ(bar->value(), bar->maximum());

  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.wholeTextPending(); }, 10'000));
  EXPECT_EQ(text->toPlainText(), whole);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(everyCharacterOneWidth(text->font()));

  // The next line trims the log, and the viewer with it.
  log.appendLine(QStringLiteral("after the refresh"));
  EXPECT_FALSE(dialog.wholeTextPending());
  EXPECT_EQ(text->toPlainText(), log.text().mid(log.text().indexOf('\n') + 1));
  EXPECT_TRUE(text->toPlainText().endsWith("after the refresh\n"));
}

// A reader who scrolled up and selected text while the whole text was on its way
// keeps the same line at the top and the same selection.
TEST(LogViewerText, TheWholeTextKeepsTheReadersPlaceAndSelection) {
  app::MemoryLog log;
  log.replace(manyLines(60'000));
  app::LogViewerDialog dialog(log, 700);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QPlainTextEdit* text = dialog.textArea();
  QScrollBar* bar = text->verticalScrollBar();
  ASSERT_TRUE(dialog.wholeTextPending());
  bar->setValue(40);
  const QString topLine = text->cursorForPosition(QPoint(2, 2)).block().text();
  QTextCursor selection = text->cursorForPosition(QPoint(2, 2));
  selection.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 3);
  text->setTextCursor(selection);
  const QString selected = text->textCursor().selectedText();
  ASSERT_TRUE(topLine.startsWith("line "));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.wholeTextPending(); }, 10'000));
  EXPECT_TRUE(text->toPlainText().startsWith("line 000000 "));
  EXPECT_EQ(text->cursorForPosition(QPoint(2, 2)).block().text(), topLine);
  EXPECT_EQ(text->textCursor().selectedText(), selected);
  EXPECT_LT(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace moresettings
