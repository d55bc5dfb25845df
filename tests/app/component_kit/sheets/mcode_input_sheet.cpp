// The code input in both variants: empty, partly filled, focused, full and focused,
// error with and without a line, disabled, shrunk, automatic gap.
#include <QLabel>
#include <QLineEdit>

#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "sheet_support.h"

#include <QApplication>

namespace {

// Makes an input from a named variant. `change` may adjust the props before the input is built; an
// empty function tests false and is skipped. It runs after the variant is set, so it could replace
// that as well.
tolm::MCodeInput* code(const char* variant, std::function<void(tolm::MCodeInputProps&)> change = {}) {
  tolm::MCodeInputProps p;
  p.variant = tolm::mcode_input::getTolmVariant(variant);
  if (change) change(p);
  return new tolm::MCodeInput(p);
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mcode_input", [](sheet::Sheet& page) {
    page.keepNaturalWidth();
    for (const char* variant : {"code-input", "code-input-inverse"}) {
      // These three are kept by pointer because their focused look is produced later, after the
      // page is shown.
      tolm::MCodeInput* focusedEmpty = code(variant);
      tolm::MCodeInput* focusedHalf = code(variant, [](auto& p) { p.value = "123"; });
      tolm::MCodeInput* focusedFull = code(variant, [](auto& p) { p.value = "123456"; });
      page.addRow(variant, {
          {"empty", code(variant)},
          {"focused, empty", focusedEmpty},
          {"focused, 3 of 6", focusedHalf},
          {"focused, full", focusedFull},
          {"unfocused, 4 of 6", code(variant, [](auto& p) { p.value = "4821"; })},
      });
      page.addRow("", {
          {"hasError", code(variant, [](auto& p) {
             // Here the error is only a flag, with no message. The next cell sets only the
             // message, so the two ways of showing an error can be compared.
             p.value = "12";
             p.hasError = true;
           })},
          {"error text", code(variant, [](auto& p) {
             p.value = "123456";
             p.errorText = "Wrong code, try again";
           })},
          {"disabled", code(variant, [](auto& p) {
             p.value = "123";
             p.disabled = true;
           })},
          {"width 200 (shrunk)", code(variant, [](auto& p) {
             p.value = "98";
             // A width without a unit; the last cell of this row writes its width with "px".
             p.width = "200";
           })},
          {"4 cells, auto gap, 300px", code(variant, [](auto& p) {
             // Four cells with an automatic gap in a fixed 300 pixels: the spacing has to follow
             // from the width.
             p.maxLength = 4;
             p.cellGap = "auto";
             p.width = "300px";
             p.value = "77";
           })},
      });
      // Focus goes to one input at a time; draw each focused look as a still.
      page.afterShow([focusedEmpty, focusedHalf, focusedFull] {
        // Each input takes the focus from the one before, but the picture of the earlier one
        // stays. Events are processed before grab() so that the focus change has been handled when
        // the picture is taken.
        for (auto* input : {focusedEmpty, focusedHalf, focusedFull}) {
          input->field()->setFocus();
          QApplication::processEvents();
          // The still shares the input's parent, so the input's geometry can be used as it is. It
          // must be shown explicitly, as its parent is already visible, and raised to cover the
          // live input.
          auto* still = new QLabel(input->parentWidget());
          still->setPixmap(input->grab());
          still->setGeometry(input->geometry());
          still->show();
          still->raise();
        }
        // Drops the focus from the last input, which would otherwise keep it under its still.
        focusedFull->field()->clearFocus();
      });
    }
    // One cell holds one character, also outside the Basic Multilingual Plane.
    tolm::MCodeInput* keyboard = code("code-input", [](auto& p) { p.value = "12"; });
    page.addRow("graphemes, focus", {
        {"emoji, 𠮷 (U+20BB7), e + accent", code("code-input", [](auto& p) {
           p.value = QString::fromUtf8("1\U0001F600\U00020BB7e\u03014");
         })},
        {"8 emoji into 6 cells", code("code-input", [](auto& p) {
           p.value = QString::fromUtf8("\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607");
         })},
        {"Tab focus: ring", keyboard},
    });
    // The Tab reason sets this apart from the plain setFocus() used for the stills.
    page.afterShow([keyboard] { keyboard->field()->setFocus(Qt::TabFocusReason); });
  });
}
