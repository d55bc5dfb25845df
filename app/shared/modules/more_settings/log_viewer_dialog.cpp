#include "app/shared/modules/more_settings/log_viewer_dialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <thread>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/kit/loop.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"
#include "app/shared/common/i18n/translator.h"

namespace app {

namespace {

namespace theme = tolm::tolm_semantic_theme;

class Panel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), LogViewerDialog::kPanelRadius, LogViewerDialog::kPanelRadius);
    painter.fillPath(path, theme::color("color.semantic.type_bg.bg-default", Qt::white));
  }
};

// An icon button: Enter or Space presses it, a focus ring shows keyboard focus.
class IconButton : public QAbstractButton {
 public:
  IconButton(const char* icon, int iconSize, int side, QColor iconColor, std::optional<QColor> background,
             double radius, QWidget* parent)
      : QAbstractButton(parent), background_(background), radius_(radius) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* glyph = new tolm::MIcon({.variant = tolm::micon::getTolmVariant(),
                                   .icon = icon,
                                   .fill = iconColor.name(QColor::HexRgb).toStdString(),
                                   .width = double(iconSize),
                                   .height = double(iconSize)},
                                  this);
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    glyph->setGeometry((side - iconSize) / 2, (side - iconSize) / 2, iconSize, iconSize);
    new tolm::FocusRing(this, this, radius);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!background_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, *background_);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  std::optional<QColor> background_;
  double radius_;
};

bool isBlank(const QString& text, qsizetype begin) {
  return std::all_of(text.begin() + begin, text.end(), [](QChar c) { return c.isSpace(); });
}

// Where the newest `chars` characters of `text` (from `begin` on) start: at a line's
// start, or inside a line longer than that.
qsizetype tailStart(const QString& text, qsizetype begin, qsizetype chars) {
  const qsizetype wanted = text.size() - chars;
  if (wanted <= begin) return begin;
  const qsizetype lineBreak = text.lastIndexOf(u'\n', wanted - 1);
  if (lineBreak >= begin && lineBreak >= wanted - chars) return lineBreak + 1;
  return text.at(wanted).isLowSurrogate() ? wanted - 1 : wanted;
}

}  // namespace

LogViewerDialog::LogViewerDialog(MemoryLog& log, int windowHeight, QWidget* parent) : QWidget(parent), log_(log) {
  setObjectName(QStringLiteral("settings.log.dialog.box"));
  const int width = appui::DialogWidthUtil::kStandardWidth;
  setFixedWidth(width);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kBoxInset, kBoxInset, kBoxInset, kBoxInset);
  panel_ = new Panel(this);
  outer->addWidget(panel_);
  auto* inner = new QVBoxLayout(panel_);
  // The copy button sits in the panel's bottom corner: the text ends above it, so
  // it never covers the newest line or the scroll bar.
  inner->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kCopyButtonEdge + kPanelPadding / 2);

  pages_ = new QStackedWidget(panel_);
  pages_->setFixedHeight(std::max(1, static_cast<int>(windowHeight * 0.7)));
  inner->addWidget(pages_);

  text_ = new QPlainTextEdit(pages_);
  text_->setObjectName(QStringLiteral("settings.log.text"));
  text_->setAccessibleName(appui::translate(QStringLiteral("feedbackLog")));
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  text_->document()->setUndoRedoEnabled(false);  // read-only: every insert would be kept for nothing
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.caption", 12)));
  text_->setFont(mono);
  pages_->addWidget(text_);

  empty_ = new QLabel(appui::translate(QStringLiteral("noLogs")), pages_);
  empty_->setObjectName(QStringLiteral("settings.log.empty"));
  empty_->setAlignment(Qt::AlignCenter);
  QFont caption = empty_->font();
  caption.setPixelSize(static_cast<int>(theme::dimension("font_size.semantic.type.caption", 12)));
  empty_->setFont(caption);
  QPalette palette = empty_->palette();
  palette.setColor(QPalette::WindowText, theme::color("color.semantic.type_fg.disabled", QColor(0xC9, 0xCD, 0xD4)));
  empty_->setPalette(palette);
  pages_->addWidget(empty_);

  close_ = new IconButton("close", 18, 26, theme::color("color.semantic.type_fg.brand", QColor(0x16, 0x77, 0xFF)),
                          std::nullopt, 13, this);
  appui::setSemanticsIdentifier(close_, QStringLiteral("settings.log.close"));
  close_->setAccessibleName(i18n::tr(QStringLiteral("accessibleClose")));
  QObject::connect(close_, &QAbstractButton::clicked, this, [this] { closeDialog(); });
  copy_ = new IconButton("copy", 24, kCopyButtonEdge, theme::color("color.semantic.type_fg.inverse", Qt::white),
                         theme::color("color.semantic.type_bg.brand", QColor(0x16, 0x77, 0xFF)), 8, this);
  appui::setSemanticsIdentifier(copy_, QStringLiteral("settings.log.copy"));
  copy_->setAccessibleName(i18n::tr(QStringLiteral("accessibleCopy")));
  QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { copyAndClose(); });

  showWhole();
  subscription_ = log_.listen([this] { follow(); });
  adjustSize();
  placeButtons();
}

bool LogViewerDialog::showsText() const { return pages_->currentWidget() == text_; }

qsizetype LogViewerDialog::firstLineStart(const QString& text) {
  // A log trimmed to its cap was cut at the front, most likely inside a line; a longer
  // text is a whole file and starts at a line.
  if (text.size() != MemoryLog::kMaxChars) return 0;
  const qsizetype end = text.indexOf(u'\n');
  return end < 0 ? 0 : end + 1;
}

void LogViewerDialog::showWhole() {
  ++showRound_;
  pendingRound_ = 0;
  const QString text = log_.text();
  const qsizetype begin = firstLineStart(text);
  const qsizetype tail = tailStart(text, begin, kTailChars);
  text_->setPlainText(text.sliced(tail));
  shownChars_ = text.size() - begin;
  pages_->setCurrentWidget(isBlank(text, begin) ? static_cast<QWidget*>(empty_) : text_);
  // The newest line is what one opens the viewer for.
  text_->moveCursor(QTextCursor::End);
  text_->ensureCursorVisible();
  if (tail > begin) prepareWholeOffLoop(text, begin);
}

void LogViewerDialog::prepareWholeOffLoop(const QString& text, qsizetype begin) {
  pendingRound_ = showRound_;
  QThread* loop = thread();
  std::thread([text, begin, font = text_->font(), loop, round = showRound_,
               guard = QPointer<LogViewerDialog>(this)] {
    // Splitting megabytes into blocks (and growing the document's buffers) is what
    // used to hold the window; only the finished document crosses to the loop.
    auto document = std::make_shared<std::unique_ptr<QTextDocument>>(std::make_unique<QTextDocument>());
    QTextDocument* made = document->get();
    made->setUndoRedoEnabled(false);
    made->setDefaultFont(font);
    made->setDocumentLayout(new QPlainTextDocumentLayout(made));
    made->setPlainText(text.sliced(begin));
    // Gives every block its (empty) layout here: the edit lays the document out
    // anew when it takes it, and would otherwise make them all on the loop.
    for (QTextBlock block = made->firstBlock(); block.isValid(); block = block.next()) block.layout();
    made->moveToThread(loop);
    kit::post([document, guard, round] {
      if (guard) guard->takeWhole(document->release(), round);
    });
  }).detach();
}

void LogViewerDialog::takeWhole(QTextDocument* document, std::uint64_t round) {
  std::unique_ptr<QTextDocument> owned(document);
  if (round != showRound_) return;
  pendingRound_ = 0;
  // The shown newest lines are the end of the whole text.
  const int tailOffset = owned->characterCount() - text_->document()->characterCount();
  // The reader keeps seeing what they saw: the end at the end, else the same line at
  // the top, and the selection stays on its text.
  QScrollBar* bar = text_->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  const QTextBlock top = text_->document()->findBlockByLineNumber(bar->value());
  const int topPosition = top.position();
  const int intoTop = bar->value() - top.firstLineNumber();
  const int anchor = text_->textCursor().anchor();
  const int position = text_->textCursor().position();
  // The edit's own first document goes with the swap; one swapped in before is ours.
  const QPointer<QTextDocument> previous = text_->document();
  owned->setParent(text_);
  text_->setDocument(owned.release());
  if (previous && previous->parent() == text_) delete previous.data();
  QTextCursor cursor(text_->document());
  cursor.setPosition(tailOffset + anchor);
  cursor.setPosition(tailOffset + position, QTextCursor::KeepAnchor);
  text_->setTextCursor(cursor);
  if (atEnd) {
    bar->setValue(bar->maximum());
  } else {
    const QTextBlock moved = text_->document()->findBlock(tailOffset + topPosition);
    bar->setValue(moved.firstLineNumber() + std::clamp(intoTop, 0, std::max(0, moved.lineCount() - 1)));
  }
}

void LogViewerDialog::follow() {
  if (log_.lastChangeKind() != MemoryLog::ChangeKind::appended || !showsText() || wholeTextPending()) {
    showWhole();
    return;
  }
  // Only the new line is laid out; what the log dropped at its front goes too, in
  // whole lines. A reader at the end keeps seeing the newest line.
  QScrollBar* bar = text_->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(log_.lastAppendedText());
  shownChars_ += log_.lastAppendedText().size();
  while (shownChars_ > MemoryLog::kMaxChars && text_->document()->blockCount() > 1) {
    const QTextBlock first = text_->document()->firstBlock();
    const int length = first.length();  // with its line break
    QTextCursor front(text_->document());
    front.setPosition(first.next().position(), QTextCursor::KeepAnchor);
    front.removeSelectedText();
    shownChars_ -= length;
  }
  if (atEnd) bar->setValue(bar->maximum());
}

void LogViewerDialog::closeDialog() { appui::closeEnclosingDialog(this, QVariant()); }

void LogViewerDialog::copyAndClose() {
  QGuiApplication::clipboard()->setText(log_.text());
  closeDialog();
  appui::showFeedbackNormalToast(appui::translate(QStringLiteral("copySuccess")));
}

void LogViewerDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void LogViewerDialog::placeButtons() {
  close_->move(width() - 8 - close_->width(), 8);
  copy_->move(width() - kBoxInset - copy_->width(), height() - kBoxInset - copy_->height());
  close_->raise();
  copy_->raise();
}

}  // namespace app
