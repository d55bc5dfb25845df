// The list row: default variant with slots, auto height, hidden divider, inset
// divider, a pressable variant in its normal and pressed looks, a long label.
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "sheet_support.h"

#include "app/component_kit/components/micon/m_icon.h"
#include "app/component_kit/components/micon/micon_variants.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"

namespace {

// Makes a 20 pixel square icon for a row's slot. It has no parent when returned, and neither has
// the label from value(); both are handed on through the slots.
QWidget* icon(const std::string& name) {
  tolm::MIconProps p;
  p.variant = tolm::micon::getTolmVariant();
  p.icon = name;
  p.width = 20;
  p.height = 20;
  return new tolm::MIcon(p);
}

QWidget* value(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet("color: #909399; font-size: 13px;");
  return label;
}

// Puts the row on a white strip 300 pixels wide. The side margins of 12 leave the row 276, so the
// ends of its divider can be told from the strip's edges.
QWidget* framed(tolm::MListRow* row) {
  auto* host = new QWidget;
  host->setFixedWidth(300);
  // A plain QWidget does not paint its palette's background by itself when it is a child, so
  // without this the white set below would not show.
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, Qt::white);
  host->setPalette(palette);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(row);
  return host;
}

// Builds a variant from literal JSON. The text must describe a valid variant, because the result
// is dereferenced straight away; it is meant for the fixed strings in this sheet.
tolm::VariantConfig variant(const char* json) { return *tolm::VariantConfig::fromJson(tolm::Json::parse(json)); }

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mlist_row", [](sheet::Sheet& page) {
    // Designated initializers must follow the order in which the members are declared: variant,
    // labText, leftSlot, rightSlot and so on. A new field in one of these lists has to keep to
    // that order or the code does not compile.
    page.addRow("default-list-row",
                {{"label + arrow", framed(new tolm::MListRow({.labText = "Language", .rightSlot = icon("arrowRight")}))},
                 {"left + value",
                  framed(new tolm::MListRow(
                      {.labText = "Account", .leftSlot = icon("account"), .rightSlot = value("user@example.com")}))},
                 {"中文", framed(new tolm::MListRow({.labText = "多因素认证", .rightSlot = value("已开启")}))}});
    // In the last cell the divider's side margin and the horizontal padding are both 16, so the
    // inset divider starts level with the row's content.
    page.addRow("height / divider",
                {{"auto", framed(new tolm::MListRow({.labText = "Auto height", .rightSlot = value("value"),
                                                      .height = "auto"}))},
                 {"no divider",
                  framed(new tolm::MListRow({.labText = "No divider", .rightSlot = value("v"), .showDivider = false}))},
                 {"dividerMargin 0 16px",
                  framed(new tolm::MListRow(
                      {.variant = variant(R"({"layout": {"height": 50, "dividerMargin": "0 16px", "horizontalPadding": 16},
                                              "appearance": {"dividerColor": "color.semantic.type_border_color.default"}})"),
                       .labText = "Inset divider",
                       .rightSlot = icon("arrowRight")}))}});
    // Shared by the "normal" and "pressed" cells, so they differ only by the press. The "$active"
    // block replaces just the background; the label's colour and weight stay the same.
    const char* pressable = R"({"layout": {"height": 50, "horizontalPadding": 12},
        "appearance": {"backgroundColor": "#FFFFFF", "labelColor": "color.semantic.type_fg.default",
                       "labelFontWeight": "medium", "$active": {"backgroundColor": "color.semantic.type_bg.secondary"}}})";
    // Kept by pointer, since the press is sent to it once the page is shown. The tap handler does
    // nothing, as only the look matters here.
    auto* pressed = new tolm::MListRow({.variant = variant(pressable), .labText = "Pressed", .onTap = [] {}});
    page.addRow("pressable",
                {{"normal", framed(new tolm::MListRow({.variant = variant(pressable), .labText = "Tap me",
                                                        .onTap = [] {}}))},
                 {"pressed", framed(pressed)},
                 {"long label",
                  framed(new tolm::MListRow({.labText = "A very long label that does not fit into the row at all",
                                             .rightSlot = value("on")}))}});
    // Sends a press without a release, so the row is still held down when the page is drawn. The
    // point lies inside the row, which is 276 wide and 50 high. A release here would end the
    // pressed look.
    page.afterShow([pressed] { QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(100, 20)); });
  });
}
