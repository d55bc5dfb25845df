/*
 * Sets up a line edit that reads as plain text in its row, with no frame, margins or background,
 * in the caller's font and colour; an invalid colour falls back to a dark grey.
 */
#include "app/shared/common/widgets/settings/inline_rename_text_field.h"

namespace app {

InlineRenameTextField::InlineRenameTextField(Props props, QWidget* parent) : QLineEdit(props.text, parent) {
  setFrame(false);
  setTextMargins(0, 0, 0, 0);
  setContentsMargins(0, 0, 0, 0);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setFont(props.font);
  setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; color: %1; }")
                    .arg(props.color.isValid() ? props.color.name() : QStringLiteral("#303133")));
  setEnabled(props.enabled);
  setEchoMode(QLineEdit::Normal);
  if (props.formatter) {
    // setValidator does not take ownership, so the reparenting is what makes the field delete the
    // validator.
    props.formatter->setParent(this);
    setValidator(props.formatter);
  }
}

}  // namespace app
