// Every component of the default registry built from a plain payload, the way the
// preview tools and the Tolm wrappers build them.
#include <QLabel>

#include "sheet_support.h"

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/registry/component_registry.h"
#include "app/component_kit/components/registry/tolm_wrappers.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace {

// One registry build: the component name to look up, the payload's props, and the fixed width in
// pixels of the host that will hold the result.
struct Sample {
  std::string name;
  tolm::Json props;
  int width;
};

// Puts the component into a parentless host of exactly `width` pixels. The layout makes the
// component a child of the host, so whoever takes the host owns both. The width has to be fixed
// first, because a component that wraps its content only knows its height for a given width.
QWidget* hosted(QWidget* component, int width) {
  auto* host = new QWidget;
  host->setFixedWidth(width);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(component);
  // The page's grid sizes rows by hint; give each cell the height it needs at its width.
  host->setFixedHeight(host->hasHeightForWidth() ? host->heightForWidth(width) : host->sizeHint().height());
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "component_registry", [](sheet::Sheet& page) {
    // One registry serves every build below, including the one with the unknown name.
    const tolm::ComponentRegistry registry = tolm::createDefaultComponentRegistry();
    // The names are looked up as written. A name or payload that the registry rejects does not
    // stop the sheet: its error text takes the component's place in the cell.
    const std::vector<Sample> samples = {
        {"MButtonSet", tolm::Json::parse(R"({"data": ["Cancel", "OK"], "status": ["", ""]})"), 260},
        {"MModal", tolm::Json::parse(R"({"title": "Sign out", "icon": "warning", "bodyText": "Sign out of this device?",
                                          "width": 280, "footerWidgetPreset": "box"})"), 300},
        {"MPolicyRow", tolm::Json::object(), 220},
        {"MListRow", tolm::Json::parse(R"({"labText": "Language", "leftSlotPreset": "box", "rightSlotPreset": "box"})"), 260},
        {"MTabs", tolm::Json::parse(R"({"tabs": "验证码登录，密码登录", "selectedIndex": 0})"), 260},
        {"MCodeInput", tolm::Json::parse(R"({"value": "123", "maxLength": 6})"), 300},
        {"MInput", tolm::Json::parse(R"({"hintText": "Email", "prefixWidgetPreset": "box"})"), 260},
        {"MStateView", tolm::Json::parse(R"({"status": "empty", "emptyDescription": "No devices", "emptyImage": "blue"})"), 220},
        {"MPopupMenu", tolm::Json::parse(R"({"items": [], "selectedIndex": 1, "tone": [null, null, "danger"]})"), 180},
        {"MSpinner", tolm::Json::parse(R"({"size": "32px"})"), 60},
        {"MSwitch", tolm::Json::parse(R"({"isOpen": "true"})"), 80},
        {"MIcon", tolm::Json::parse(R"({"icon": "settings", "fill": "color.semantic.type_fg.brand"})"), 60},
    };
    // Collects one row of up to four cells, is handed to the page when full, and is then emptied
    // for the next row.
    std::vector<sheet::Sheet::Cell> cells;
    for (const Sample& sample : samples) {
      tolm::PreviewPayload payload;
      payload.componentName = sample.name;
      payload.props = sample.props;
      // Only the button set gets an explicit variant here; the other samples leave the payload's
      // variant at its default.
      if (sample.name == "MButtonSet") payload.variant = tolm::mbutton_set::getTolmVariant("pair-fill");
      tolm::ComponentBuild built = registry.build(payload);
      // release() gives up the build result's ownership, since the widget is about to become a
      // child of its host and Qt deletes children with their parent. Without it the widget would
      // be deleted twice.
      QWidget* widget = built ? built.widget.release() : new QLabel(QString::fromStdString(built.error));
      cells.push_back({QString::fromStdString(sample.name), hosted(widget, sample.width)});
      // The twelve samples make three full rows, so `cells` is empty after the loop and the three
      // extra cells below form a fourth row. With a thirteenth sample, the leftover cell would
      // share that last row.
      if (cells.size() == 4) {
        // The title goes on the first row only: until a row is added, the page widget has no
        // descendants to find.
        page.addRow(page.page().findChildren<QWidget*>().isEmpty() ? "registry" : "", cells);
        cells.clear();
      }
    }
    tolm::PreviewPayload unknown;
    unknown.componentName = "MButton";
    cells.push_back({"unknown name", new QLabel(QString::fromStdString(registry.build(unknown).error))});
    // The wrappers are constructed directly, without the registry, from an empty variant config
    // and plain JSON props.
    cells.push_back({"MIconTolm", new tolm::MIconTolm(tolm::VariantConfig(), tolm::Json{{"icon", "shield"}})});
    cells.push_back({"MPolicyRowTolm",
                     hosted(new tolm::MPolicyRowTolm(tolm::VariantConfig(),
                                                     tolm::Json{{"text", "Agree to the Terms"},
                                                                {"policyTexts", tolm::Json::array({"Terms"})},
                                                                {"checked", true}}),
                            200)});
    page.addRow("", cells);
  });
}
