/*
 * Builds one card whose body depends on the dialog type and keeps its confirm button in step with
 * the text. The caller's text controller is the single source of that text: the input field
 * mirrors it both ways, the code cells use it directly, and a listener on it reports a complete
 * code and replaces the buttons. Every way of closing passes through releaseController(), which
 * stops listening and clears the text once; onConfirm runs before that, so it can still read what
 * was entered.
 */
#include "app/shared/common/ui/dialogs/confirm_dialog.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QValidator>
#include <QVBoxLayout>

#include <cmath>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/minput/text_controller.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/theme/tolm_semantic_theme.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/shared/common/ui/context/text_lookup.h"
#include "app/shared/common/ui/dialogs/dialog_parts.h"
#include "app/shared/common/ui/dialogs/modal_dialog.h"
#include "app/shared/common/i18n/translator.h"

namespace appui {
namespace {

// Theme sizes are doubles while Qt wants whole pixels; halves round away from zero.
int px(double value) { return static_cast<int>(std::lround(value)); }

// Whitespace is dropped as it is typed or pasted.
class NoWhitespaceValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the text in place and accepts it, so a paste containing spaces is cleaned rather than
  // refused. The caret moves back by one for each space removed before it: "12 34" with the caret
  // at 3 becomes "1234" with the caret at 2.
  State validate(QString& input, int& pos) const override {
    QString kept;
    int caret = pos;
    for (int i = 0; i < input.size(); ++i) {
      if (input[i].isSpace()) {
        if (i < pos) --caret;
        continue;
      }
      kept.append(input[i]);
    }
    input = kept;
    pos = std::clamp(caret, 0, static_cast<int>(input.size()));
    return Acceptable;
  }
};

// The form with alpha, so a translucent token keeps its transparency in the style sheet.
QString colorName(const QColor& color) { return color.name(QColor::HexArgb); }

}  // namespace

ConfirmDialog::ConfirmDialog(ConfirmDialogProps props, QWidget* parent) : QWidget(parent), props_(std::move(props)) {
  setObjectName(QStringLiteral("common.confirm.dialog"));
  // Both labels are looked up once, as the buttons are rebuilt on each text change.
  cancelLabel_ = translate(QStringLiteral("cancel"));
  confirmLabel_ = translate(QStringLiteral("confirm"));

  QWidget* body = nullptr;
  switch (props_.type) {
    case DialogType::msgOnly:
    case DialogType::message: {
      auto* label = new QLabel(translate(props_.message));
      label->setObjectName(QStringLiteral("common.confirm.dialog.message"));
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignHCenter);
      // Characters such as < in a message are shown as they are and not read as markup.
      label->setTextFormat(Qt::PlainText);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      QFont font;
      font.setPixelSize(px(tolm::TolmTheme::fontSize.sectionTitle()));
      font.setWeight(QFont::Normal);
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.defaultValue());
      label->setPalette(palette);
      body = label;
      break;
    }
    case DialogType::input: {
      input_ = new QLineEdit;
      input_->setObjectName(QStringLiteral("common.confirm.dialog.input"));
      // 269 by 48, narrower only where a narrow window leaves the card less room.
      input_->setFixedHeight(48);
      input_->setMaximumWidth(269);
      input_->setMinimumWidth(120);
      input_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      input_->setMaxLength(kInputMaxLength);
      input_->setValidator(new NoWhitespaceValidator(input_));
      input_->setPlaceholderText(props_.hint);
      // A screen reader names the field by its hint.
      input_->setAccessibleName(input_->placeholderText());
      input_->setFrame(false);
      QFont font;
      font.setPixelSize(px(tolm::TolmTheme::fontSize.bodyText()));
      input_->setFont(font);
      input_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px; "
                                           "padding: 0 %3px; color: %4; }")
                                .arg(colorName(tolm::TolmTheme::colorBg.secondary()))
                                .arg(px(tolm::TolmTheme::radius.medium()))
                                .arg(px(tolm::TolmTheme::spacing.m() - 4))
                                .arg(colorName(tolm::TolmTheme::colorFg.defaultValue())));
      // The style sheet sets the colour of typed text; the placeholder gets its own through the
      // palette.
      QPalette palette = input_->palette();
      palette.setColor(QPalette::PlaceholderText, tolm::TolmTheme::colorFg.disabled());
      input_->setPalette(palette);
      if (props_.controller) {
        // Filled before the signal is connected, so this first text is not written back to the
        // controller.
        input_->setText(props_.controller->text().left(kInputMaxLength));
        QObject::connect(input_, &QLineEdit::textChanged, this, [this](const QString& text) {
          // The comparison ends the round trip: a change that came from the controller finds equal
          // text here and goes no further.
          if (props_.controller && props_.controller->text() != text) props_.controller->setText(text);
        });
      }
      auto* holder = new QWidget;
      auto* row = new QHBoxLayout(holder);
      row->setContentsMargins(0, 0, 0, 0);
      row->addWidget(input_);
      body = holder;
      break;
    }
    case DialogType::pinput: {
      auto* holder = new QWidget;
      auto* column = new QVBoxLayout(holder);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(px(tolm::TolmTheme::spacing.s()));
      auto* tipRow = new QWidget;
      auto* row = new QHBoxLayout(tipRow);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(px(tolm::TolmTheme::spacing.xs()));
      tolm::MIconProps icon;
      icon.variant = tolm::micon::getTolmVariant();
      icon.icon = "info";
      icon.fill = "color.semantic.type_fg.brand";
      icon.width = 14;
      icon.height = 14;
      row->addWidget(new tolm::MIcon(icon), 0, Qt::AlignVCenter);
      auto* tip = new QLabel(props_.tip);
      tip->setObjectName(QStringLiteral("common.confirm.dialog.tip"));
      tip->setWordWrap(true);
      QFont font;
      font.setPixelSize(px(tolm::TolmTheme::fontSize.bodyText()));
      tip->setFont(font);
      QPalette palette = tip->palette();
      palette.setColor(QPalette::WindowText, tolm::TolmTheme::colorFg.defaultValue());
      tip->setPalette(palette);
      row->addWidget(tip, 1);
      column->addWidget(tipRow);
      tolm::MCodeInputProps code;
      code.maxLength = kCodeLength;
      code.autofocus = true;
      code.autofillHints = {QStringLiteral("oneTimeCode")};
      // The cells work on the caller's controller itself, so they need none of the mirroring the
      // text field has.
      code.controller = props_.controller;
      code.label = i18n::tr(QStringLiteral("code"));
      auto* cells = new tolm::MCodeInput(code);
      cells->setObjectName(QStringLiteral("common.confirm.dialog.code"));
      code_ = cells;
      column->addWidget(cells);
      body = holder;
      break;
    }
  }

  // Without a controller the current text counts as empty, so the confirm button of an input or
  // pinput dialog stays disabled.
  if (props_.controller) {
    listener_ = props_.controller->addListener([this] {
      const QString text = props_.controller->text();
      if (input_ && input_->text() != text) input_->setText(text);
      // A code is complete when it reaches six characters, however it was entered.
      if (props_.type == DialogType::pinput && text.size() == kCodeLength && text != completed_) {
        // Stored before the callback, so a further notification with the same code does not report
        // it again. Deleting one digit and typing the same one again is not reported either; a
        // different code is.
        completed_ = text;
        if (props_.onComplete) {
          auto onComplete = props_.onComplete;
          onComplete(text);
        }
      }
      rebuildFooter();
    });
  }

  tolm::MModalProps card;
  card.variant = tolm::mmodal::getTolmVariant("large-modal");
  if (props_.type == DialogType::msgOnly) {
    // A message alone: the card is as tall as its text, with no empty band under it.
    tolm::Json layout = card.variant.layout();
    layout["minHeight"] = 0;
    card.variant = card.variant.copyWith({.layout = layout});
  }
  card.theme = &tolm::tolmTheme();
  card.bodyIsText = false;
  card.bodyWidget = body;
  card.width = DialogWidthUtil::resolveStandardDialogWidth(this);
  if (props_.type != DialogType::msgOnly) {
    // The slot stays in the card for the dialog's whole life and only the buttons inside it are
    // swapped. For msgOnly it stays null, which turns rebuildFooter() into a no-op and makes
    // buttons() answer null.
    footer_ = new PartSlot;
    card.footerWidget = footer_;
    rebuildFooter();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  card_ = new tolm::MModal(std::move(card), this);
  layout->addWidget(card_);
}

ConfirmDialog::~ConfirmDialog() {
  // The listener captures this dialog, so it must not outlast it. A zero id means
  // releaseController() has already removed it; otherwise the controller must still exist at this
  // point.
  if (props_.controller && listener_ != 0) {
    props_.controller->removeListener(listener_);
  }
}

QWidget* ConfirmDialog::buttons() const { return footer_ ? footer_->part() : nullptr; }

QString ConfirmDialog::currentText() const { return props_.controller ? props_.controller->text() : QString(); }

// Decides both the look of the confirm button and whether dismiss() lets a confirm through. Input
// needs at least one character that is not whitespace; pinput needs exactly six characters, so
// five keep it disabled.
bool ConfirmDialog::confirmEnabled() const {
  switch (props_.type) {
    case DialogType::message:
      return true;
    case DialogType::input:
      return !currentText().trimmed().isEmpty();
    case DialogType::pinput:
      return currentText().size() == kCodeLength;
    case DialogType::msgOnly:
      return false;
  }
  return false;
}

// Replaces the whole button pair, first from the constructor and then on each controller change.
// Once closing has begun the buttons stay as they are.
void ConfirmDialog::rebuildFooter() {
  if (footer_ == nullptr || closing_) {
    return;
  }
  // The index passed to the callback follows the order of this list: 0 is cancel, 1 is confirm.
  footer_->setPart(dialogButtonSet(
      "pair-fill",
      {{QStringLiteral("common.confirm.dialog.cancel"), cancelLabel_, tolm::MButtonStatus::normal},
       {QStringLiteral("common.confirm.dialog.confirm"), confirmLabel_,
        confirmEnabled() ? tolm::MButtonStatus::normal : tolm::MButtonStatus::disabled}},
      [this](int index) { dismiss(index == 0 ? DismissType::cancel : DismissType::confirm); }));
}

// Cancel and a background tap go straight to releasing the controller and closing. A confirm first
// runs onConfirm while the controller still holds the text. In each case the route ends with an
// empty result, so the caller learns of a confirm through the callback only.
void ConfirmDialog::dismiss(DismissType how) {
  if (closing_) {
    return;
  }
  if (how == DismissType::confirm) {
    // Checked here as well because dismiss() is public and can be called without the button. A
    // msgOnly dialog never counts as enabled, having no button, but a confirm from code may still
    // close it.
    if (!confirmEnabled() && props_.type != DialogType::msgOnly) {
      return;
    }
    if (props_.onConfirm) {
      auto onConfirm = props_.onConfirm;
      onConfirm();
    }
    if (props_.type == DialogType::pinput) {
      return;  // the caller closes it once the code is checked
    }
  }
  // Sets closing_ before the dialog goes away, so the hide event that follows does not release a
  // second time.
  releaseController();
  closeEnclosingDialog(this, QVariant());
}

void ConfirmDialog::releaseController() {
  if (closing_) {
    return;
  }
  closing_ = true;
  if (props_.controller) {
    // Removed before the text is cleared; otherwise the clearing would call the listener and empty
    // the visible field while the dialog closes.
    props_.controller->removeListener(listener_);
    listener_ = 0;
    props_.controller->setText(QString());
  }
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepted, so the key does not travel on to parent widgets after the dialog has handled it.
    event->accept();
    dismiss(DismissType::cancel);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Spontaneous events come from the window system, such as a minimise, and are ignored. The window
// test also leaves the text alone when code hides the whole application window around the dialog;
// only the dialog's own disappearance releases the controller.
void ConfirmDialog::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A window minimised is no close; a modal layer taken down is.
  if (!event->spontaneous() && (window() == this || !window()->isHidden())) {
    releaseController();
  }
}

void ConfirmDialog::mousePressEvent(QMouseEvent* event) {
  // Presses that no body part or button took: a tap on the card's background.
  event->accept();
  // Closes the dialog whatever its type, so text entered so far is cleared as with cancel.
  dismiss(DismissType::backgroundTap);
}

kit::Task<QVariant> ConfirmDialog::show(QWidget* context, ConfirmDialogProps props, bool barrierDismissible) {
  // The builder keeps its own copy of the props, but the controller in them is still the caller's
  // pointer and has to outlive the dialog.
  return showMModal([props](QWidget*) -> QWidget* { return new ConfirmDialog(props); }, context,
                    {.barrierDismissible = barrierDismissible, .onCancel = {}, .semanticIdentifier = {}});
}

}  // namespace appui
