// The hidden log viewer: the in-memory log as selectable text (or "No Logs"), a
// close button and a copy button that puts the log on the clipboard. It opens at the
// newest line, in a fixed-pitch font, and starts at a line's start even when the log
// was cut inside one. It follows the log as it changes: an appended line is added at
// the end, not laid out anew. A long text (today's whole file) shows its newest lines
// at once while the whole text is put into a document away from the loop, which then
// takes the place of the newest lines: no frame waits for megabytes to be split into
// lines.
#pragma once

#include <QWidget>

#include <cstdint>

#include "app/kit/subscription.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTextDocument;

namespace app {

class MemoryLog;

class LogViewerDialog : public QWidget {
 public:
  static constexpr int kBoxInset = 20;
  static constexpr int kPanelPadding = 16;
  static constexpr int kCopyButtonEdge = 40;
  static constexpr int kPanelRadius = 10;

  // `log` outlives the dialog; the text area is 70 % of `windowHeight` high.
  LogViewerDialog(MemoryLog& log, int windowHeight, QWidget* parent = nullptr);

  QPlainTextEdit* textArea() const { return text_; }
  QLabel* emptyLabel() const { return empty_; }
  // Whether the text (rather than "No Logs") is shown.
  bool showsText() const;
  // Whether only the newest lines of a long text are shown while the whole text is
  // being made ready.
  bool wholeTextPending() const { return pendingRound_ != 0; }

  // Texts longer than this are made ready away from the loop; their newest lines,
  // about this long, are shown at once.
  static constexpr qsizetype kTailChars = 64 * 1024;
  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* copyButton() const { return copy_; }

  // Closes the dialog.
  void closeDialog();
  // The log's current text to the clipboard, then closes and says so.
  void copyAndClose();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static qsizetype firstLineStart(const QString& text);
  void showWhole();
  void prepareWholeOffLoop(const QString& text, qsizetype begin);
  void takeWhole(QTextDocument* document, std::uint64_t round);
  void follow();
  void placeButtons();

  MemoryLog& log_;
  QWidget* panel_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* empty_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  qsizetype shownChars_ = 0;
  std::uint64_t showRound_ = 0;  // a whole text made ready for an older round is dropped
  std::uint64_t pendingRound_ = 0;
  kit::Subscription subscription_;
};

}  // namespace app
