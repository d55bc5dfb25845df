#include "app/shared/modules/more_settings/log_viewer_dialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/component_kit/components/focus_ring/focus_ring.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/shared/common/logging/memory_log.h"
#include "app/shared/common/ui/context/semantics.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/ui/feedback/feedback_toast.h"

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
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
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
  QObject::connect(close_, &QAbstractButton::clicked, this, [this] { closeDialog(); });
  copy_ = new IconButton("copy", 24, kCopyButtonEdge, theme::color("color.semantic.type_fg.inverse", Qt::white),
                         theme::color("color.semantic.type_bg.brand", QColor(0x16, 0x77, 0xFF)), 8, this);
  appui::setSemanticsIdentifier(copy_, QStringLiteral("settings.log.copy"));
  QObject::connect(copy_, &QAbstractButton::clicked, this, [this] { copyAndClose(); });

  showWhole();
  subscription_ = log_.listen([this] { follow(); });
  adjustSize();
  placeButtons();
}

bool LogViewerDialog::showsText() const { return pages_->currentWidget() == text_; }

QString LogViewerDialog::fromLineStart(const QString& text) {
  // A log at its cap was cut at the front, most likely inside a line.
  if (text.size() < MemoryLog::kMaxChars) return text;
  const qsizetype end = text.indexOf(u'\n');
  return end < 0 ? text : text.mid(end + 1);
}

void LogViewerDialog::showWhole() {
  const QString text = fromLineStart(log_.text());
  text_->setPlainText(text);
  shownChars_ = text.size();
  pages_->setCurrentWidget(text.trimmed().isEmpty() ? static_cast<QWidget*>(empty_) : text_);
  // The newest line is what one opens the viewer for.
  text_->moveCursor(QTextCursor::End);
  text_->ensureCursorVisible();
}

void LogViewerDialog::follow() {
  if (log_.lastChangeKind() != MemoryLog::ChangeKind::appended || !showsText()) {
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
