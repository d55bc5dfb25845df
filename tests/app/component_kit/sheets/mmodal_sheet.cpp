// Modal cards in both variants: title, icon, text body, custom body, footer buttons,
// a long scrolling body and a minimum-height card.
#include "sheet_support.h"

#include <QLabel>
#include <optional>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/tokens/tolm_theme.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace {

// Makes a footer with one button per label, all with the default status. Callers match the number
// of labels to the variant: two for the "pair" variants, one for the "primary" ones. The set has
// no parent until the modal takes it as its footer.
QWidget* buttons(std::string_view variant, std::vector<std::string> labels) {
  tolm::MButtonSetProps props;
  props.variant = tolm::mbutton_set::getTolmVariant(variant);
  for (auto& label : labels) {
    tolm::MButtonSetDataItem item;
    item.text = label;
    props.data.push_back(item);
  }
  props.theme = &tolm::tolmTheme();
  return new tolm::MButtonSet(props);
}

// The common starting point of the cards: a named variant and the shared theme, with the title,
// body and footer left for the caller to fill in.
tolm::MModalProps props(std::string_view variant) {
  tolm::MModalProps p;
  p.variant = tolm::mmodal::getTolmVariant(variant);
  p.theme = &tolm::tolmTheme();
  return p;
}

// A grey stage with the card on it, so the card's edge and shadow show.
QWidget* stage(tolm::MModalProps modalProps, int width, int height) {
  auto* host = new QWidget;
  host->setFixedSize(width, height);
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, QColor("#E4E7ED"));
  host->setPalette(palette);
  auto* modal = new tolm::MModal(std::move(modalProps), host);
  // The card may use the stage less 20 pixels on each side, which matches the move() below. On the
  // 380 by 300 stage that leaves 340 by 260, so the card of width 320 still fits.
  modal->setAvailableSize(width - 40, height - 40);
  modal->move(20, 20);
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "mmodal", [](sheet::Sheet& page) {
    auto large = props("large-modal");
    large.title = "New version available";
    large.bodyText = "Version 2.4 brings faster reconnects and a clearer connection screen. Update now?";
    large.footerWidget = buttons("pair-fill", {"Later", "Update"});
    large.width = 320;

    // Unlike the large card, this one sets no width of its own, so its size follows from the
    // variant and the space available on the stage.
    auto icon = props("icon-modal");
    icon.title = "Remove this device?";
    icon.icon = "warning";
    icon.iconColor = "color.semantic.type_fg.warning";
    icon.bodyText = "The device is signed out and must sign in again to join your networks.";
    icon.footerWidget = buttons("pair-end", {"Cancel", "Remove"});

    auto chinese = props("icon-modal");
    chinese.title = "连接失败";
    chinese.icon = "error";
    chinese.iconColor = "color.semantic.type_fg.danger";
    chinese.bodyText = "无法连接到服务节点，请检查网络后重试。";
    chinese.footerWidget = buttons("primary-end", {"知道了"});
    page.addRow("variants", {{"large-modal, width 320", stage(large, 380, 300)},
                             {"icon-modal with icon", stage(icon, 480, 300)},
                             {"icon-modal, Chinese", stage(chinese, 480, 300)}});

    auto longBody = props("large-modal");
    longBody.title = "Terms of service";
    QString text;
    // Thirty numbered sections make the body far taller than the 300 pixels that the 340 high
    // stage leaves. The numbers show which part of the text is in view.
    for (int i = 1; i <= 30; ++i) {
      text += QString("Section %1. The service is provided as it is, and the terms may change. ").arg(i);
    }
    longBody.bodyText = text.toStdString();
    longBody.footerWidget = buttons("primary-fill", {"Agree"});

    // Neither title nor footer, so the text is all there is to give the card its height.
    auto bare = props("large-modal");
    bare.bodyText = "Saved.";

    auto custom = props("large-modal");
    custom.title = "Custom body";
    // Tells the modal to take its body from bodyWidget instead of bodyText, so the two settings
    // belong together.
    custom.bodyIsText = false;
    auto* label = new QLabel("<b>Any widget</b> can be the body.");
    custom.bodyWidget = label;
    custom.footerWidget = buttons("primary-fill-h36", {"Close"});
    page.addRow("sizes", {{"long body scrolls (height 300)", stage(longBody, 480, 340)},
                          {"body only: minimum height", stage(bare, 480, 180)},
                          {"widget body", stage(custom, 480, 260)}});

    // Built without a host (as the registry does), then put into one and resized: the
    // card follows the host it lands in.
    const auto latePropsOf = [&] {
      auto p = props("large-modal");
      p.title = "Sign out of every device?";
      p.bodyText = "Every device of this account is signed out and must sign in again before it reconnects.";
      p.footerWidget = buttons("pair-fill", {"Cancel", "Sign out"});
      return p;
    };
    // Builds the card without a parent, puts it into `inner` and only then resizes `inner`. That
    // order is the point: a resize before setParent() would test nothing more than the first case.
    // Without resizeTo, the size at the time of adding is final.
    const auto lateStage = [&](int width, int height, std::optional<QSize> resizeTo) {
      auto* host = new QWidget;
      // The outer host gets the final size at once, so the cell has room for `inner` when it grows
      // from 300 to 600 and no spare space when it shrinks to 260 by 300.
      host->setFixedSize(resizeTo.value_or(QSize(width, height)));
      host->setAutoFillBackground(true);
      QPalette palette = host->palette();
      palette.setColor(QPalette::Window, QColor("#E4E7ED"));
      host->setPalette(palette);
      auto* inner = new QWidget(host);
      inner->resize(width, height);
      // No parent and no setAvailableSize(), unlike stage(), so the card has only its later host
      // to take its size from.
      auto* modal = new tolm::MModal(latePropsOf());
      modal->setParent(inner);
      if (resizeTo) inner->resize(*resizeTo);
      // setParent() hides a widget even if it was visible before, so the card has to be shown
      // again.
      modal->show();
      return host;
    };
    // The same start at 300 by 400 is left alone, made smaller in both directions, and made wider,
    // so the card has to follow its host both ways.
    page.addRow("late parent", {{"added to 300x400", lateStage(300, 400, std::nullopt)},
                                {"then resized to 260x300", lateStage(300, 400, QSize(260, 300))},
                                {"then resized to 600x400", lateStage(300, 400, QSize(600, 400))}});
  });
}
