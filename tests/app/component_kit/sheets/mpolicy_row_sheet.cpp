// The policy row: unchecked and checked, two links, a Chinese sentence kept on one
// line by shrinking, the same sentence wrapping when the room is too small, and a
// larger box slot.
#include <QTest>

#include "sheet_support.h"

#include "app/component_kit/components/mpolicy_row/m_policy_row.h"

namespace {

// Draws the policy row at chosen widths and saves the result as one PNG. The lambda in main fills
// the sheet with labelled cells; the sheet then shows the page, runs the afterShow steps and takes
// the picture. row() fixes each cell's size: the caller gives the width, and the height comes from
// the widget's own heightForWidth, so a sentence that wraps gets room for its extra lines. The
// widgets are made without a parent and pass to the sheet through addRow.
QWidget* row(tolm::MPolicyRowProps props, int width) {
  auto* widget = new tolm::MPolicyRow(std::move(props));
  widget->setFixedSize(width, widget->heightForWidth(width));
  return widget;
}

const std::string kChinese = "我已阅读并同意用户服务协议和隐私政策以及儿童个人信息保护规则";

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mpolicy_row", [](sheet::Sheet& page) {
    page.addRow("default-policy-row",
                {{"unchecked", row({.text = "我已阅读并同意隐私政策", .policyTexts = {"隐私政策"}}, 220)},
                 {"checked", row({.text = "我已阅读并同意隐私政策", .policyTexts = {"隐私政策"}, .checked = true}, 220)},
                 {"two links", row({.text = "I have read and agree to the Terms of Service and the Privacy Policy",
                                    .policyTexts = {"Privacy Policy", "Terms of Service"}},
                                   260)}});
    tolm::MPolicyRow probe({.text = kChinese});
    // The probe is only measured and never joins the page. Widths taken from the measured text
    // keep the cells below in proportion to it whichever font the machine supplies.
    const double natural = probe.textLayout().naturalWidth();
    const int fixedPart = 21;
    // With a natural width of 400 the cells are 21 + 363 = 384, 21 + 307 = 328 and 21 + 400 + 40 =
    // 461 wide; the casts drop the fraction.
    page.addRow("single-line rule",
                {{"110 %: shrunk", row({.text = kChinese, .policyTexts = {"用户服务协议", "隐私政策"}},
                                       fixedPart + static_cast<int>(natural / 1.1))},
                 {"130 %: wraps", row({.text = kChinese, .policyTexts = {"用户服务协议", "隐私政策"}},
                                      fixedPart + static_cast<int>(natural / 1.3))},
                 {"fits", row({.text = kChinese, .policyTexts = {"用户服务协议"}, .checked = true},
                              fixedPart + static_cast<int>(natural) + 40)}});
    auto big = tolm::mpolicy_row::getTolmVariant("").copyWith(
        {.layout = tolm::Json::parse(R"({"iconSize": 20, "fontSize": 14, "gap": 8})")});
    page.addRow("variants",
                {{"iconSize 20, font 14, gap 8", row({.variant = big, .text = "Agree to the Privacy Policy",
                                                       .policyTexts = {"Privacy Policy"}, .checked = true},
                                                      260)},
                 {"offsetY 3", row({.variant = tolm::mpolicy_row::getTolmVariant("").copyWith(
                                        {.layout = tolm::Json::parse(R"({"checkboxOffsetY": 3, "fontSize": 12})")}),
                                    .text = "Agree to the Privacy Policy",
                                    .policyTexts = {"Privacy Policy"}},
                                   200)}});
    auto* keyboard = row({.text = "Agree to the Privacy Policy", .policyTexts = {"Privacy Policy"}}, 220);
    page.addRow("keyboard", {{"Tab focus: ring on the box", keyboard}});
    // The pointer is captured by value because the step runs after this lambda has returned. The
    // box is looked up by object name, since row() hands back a plain QWidget.
    page.afterShow([keyboard] {
      keyboard->findChild<QWidget*>(tolm::MPolicyRow::kCheckboxKey)->setFocus(Qt::TabFocusReason);
    });
  });
}
