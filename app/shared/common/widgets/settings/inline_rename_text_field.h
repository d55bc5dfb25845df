#pragma once

#include <QFont>
#include <QLineEdit>
#include <QValidator>

namespace app {

// The borderless, right-aligned field in which the account screen edits the user
// name in place. Committing and cancelling belong to that screen.
class InlineRenameTextField : public QLineEdit {
 public:
  struct Props {
    QString text;
    QFont font;
    QColor color;
    bool enabled = true;
    QValidator* formatter = nullptr;  // becomes the field's child
  };
  explicit InlineRenameTextField(Props props, QWidget* parent = nullptr);
};

}  // namespace app
