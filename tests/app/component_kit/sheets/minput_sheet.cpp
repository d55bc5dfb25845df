// The input in its three variants and states: empty with a hint, filled, focused,
// obscured with the toggle, shown, with a prefix and suffix, erroneous, disabled.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "sheet_support.h"

#include <QApplication>

namespace {

// Makes an input of fixed width 220. Hint and height are set before `change` runs, so a caller can
// replace them, as the Chinese sample does with its hint. The width is fixed after construction,
// so it applies to every input whatever its props say.
tolm::MInput* input(const char* variant, std::function<void(tolm::MInputProps&)> change = {}) {
  tolm::MInputProps p;
  p.variant = tolm::minput::getTolmVariant(variant);
  p.hintText = "Phone number";
  p.height = 44;
  if (change) change(p);
  auto* made = new tolm::MInput(p);
  made->setFixedWidth(220);
  return made;
}

// Makes a new label on each call, because a widget can sit in only one parent and every variant's
// row needs its own prefix.
QLabel* prefix() {
  auto* label = new QLabel("+86");
  label->setStyleSheet("color: #303133; font-size: 14px;");
  return label;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "minput", [](sheet::Sheet& page) {
    page.keepNaturalWidth();
    for (const char* variant : {"default-input", "inverse-input", "outlined-input"}) {
      // Kept by pointer, like `shown` below, because its final look is produced after the page is
      // shown.
      tolm::MInput* focused = input(variant, [](auto& p) { p.value = "13800138000"; });
      // Starts obscured exactly like the "obscured" cell. The afterShow step then toggles it, so
      // the readable text is reached through the toggle and not by building the input that way.
      tolm::MInput* shown = input(variant, [](auto& p) {
        p.value = "pa55word";
        p.obscureText = true;
        p.obscureToggle = true;
      });
      page.addRow(variant, {
          {"hint", input(variant)},
          {"filled", input(variant, [](auto& p) { p.value = "13800138000"; })},
          {"focused", focused},
          {"obscured", input(variant, [](auto& p) {
             p.value = "pa55word";
             p.obscureText = true;
             p.obscureToggle = true;
           })},
          {"toggled to shown", shown},
          {"prefix", input(variant, [](auto& p) {
             p.prefixWidget = prefix();
             p.value = "13800138000";
           })},
          {"error text", input(variant, [](auto& p) {
             // Only the message is set here, while the next cell sets only the hasError flag.
             // Together they show the error look with and without a line of text.
             p.value = "1380";
             p.errorText = "Enter a valid phone number";
           })},
          {"hasError, no text", input(variant, [](auto& p) { p.hasError = true; })},
          {"disabled", input(variant, [](auto& p) {
             p.value = "13800138000";
             p.disabled = true;
           })},
          {"disabled hint", input(variant, [](auto& p) { p.disabled = true; })},
      });
      // One widget has the focus at a time: draw the focused look as a still.
      page.afterShow([focused, shown] {
        // Keyboard focus belongs to the active window; in an inactive one, setFocus() takes effect
        // only once the window is activated.
        focused->window()->activateWindow();
        focused->lineEdit()->setFocus();
        QApplication::processEvents();
        auto* still = new QLabel(focused->parentWidget());
        // The picture is taken after the events are processed, so it holds the focused look. The
        // label then covers the live input, which loses the focus as soon as the next variant's
        // input takes it.
        still->setPixmap(focused->grab());
        still->setGeometry(focused->geometry());
        still->show();
        still->raise();
        shown->toggleObscured();
      });
    }
    page.addRow("long error, 3 lines", {
        {"errorMaxLines 3", input("default-input", [](auto& p) {
           // The two literals join into one message, long enough for the line limit below to
           // matter at a width of 220.
           p.errorText = "The code you entered has expired. Ask for a new code and enter it within five minutes, "
                         "or contact support when this keeps happening to you.";
           p.errorMaxLines = 3;
         })},
        {"中文", input("outlined-input", [](auto& p) {
           p.hintText = "请输入手机号";
           p.errorText = "手机号格式不正确";
         })},
    });
    tolm::MInput* keyboard = input("outlined-input", [](auto& p) { p.value = "Tab focus"; });
    page.addRow("keyboard", {{"Tab focus: ring round the box", keyboard}});
    // Uses the Tab reason, unlike the plain setFocus() for the stills, because the ring belongs to
    // keyboard focus.
    page.afterShow([keyboard] { keyboard->lineEdit()->setFocus(Qt::TabFocusReason); });
  });
}
