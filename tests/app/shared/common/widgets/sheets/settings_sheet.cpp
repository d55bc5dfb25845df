// Settings rows: plain, with action and arrow, masked and long texts, loading, no
// divider; a personal centre in both languages; the rename field and back buttons.
#include "sheet_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/widgets/back_button/common_back_button.h"
#include "app/shared/common/widgets/settings/inline_rename_text_field.h"
#include "app/shared/common/widgets/settings/personal_center.h"
#include "app/shared/common/widgets/settings/settings_item.h"
#include "platform/secret_store/in_memory_secret_store.h"

using namespace app;

namespace {

// Returns the live widget, not a picture of it, so whatever the content points to has to stay
// valid. The margins take 24 from the fixed width: 320 leaves 296 for the content.
QWidget* framed(QWidget* content, int width) {
  auto* host = new QWidget;
  host->setFixedWidth(width);
  // A child widget does not paint its own background by default, so without this the white set
  // below would not show.
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, Qt::white);
  host->setPalette(palette);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(content);
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  // Holds the storage's files. It is declared before the run so that it outlasts everything the
  // callback opens in it.
  QTemporaryDir dir;
  return sheet::run(argc, argv, "settings", [&](sheet::Sheet& page) {
    // The storage is opened, and waited for, before any of the widgets is built.
    QCoro::waitFor(AppStorage::open(dir.path(), std::make_shared<platform::InMemorySecretStore>()));
    // The item is given the address of this value, so it is static: a local would be gone once the
    // callback returns. Nothing here sets it to false, so the row stays in its loading state.
    static kit::Observable<bool> loading{true};
    auto noop = [] {};
    page.addRow("rows", {{"label only", framed(new SettingsItem({.label = "Account ID"}), 320)},
                         {"action + arrow", framed(new SettingsItem({.label = "Email", .actionText = "Bind",
                                                                     .onActionPressed = noop}), 320)},
                         {"loading", framed(new SettingsItem({.label = "Phone", .actionText = "Bind",
                                                              .onActionPressed = noop, .loading = &loading}), 320)}});
    // At 260 wide the content has 236, too little for either long text beside its label. The
    // Version row has an action text but no callback, which shows the text without an action.
    page.addRow("long", {{"masked, narrow", framed(new SettingsItem({.label = "Email",
                                                                     .actionText = "someone.with.long.name****@example.com",
                                                                     .onActionPressed = noop}), 260)},
                         {"plain, narrow", framed(new SettingsItem({.label = "Display name",
                                                                    .actionText = "A display name far too long to fit",
                                                                    .onActionPressed = noop}), 260)},
                         {"no divider, wide", framed(new SettingsItem({.label = "Version", .actionText = "1.4.2",
                                                                       .showDivider = false}), 480)}});
    // Rows are given as maps from property name to value. A QVariant remembers the exact type it
    // holds, so each lambda is first turned into an ActionCallback; stored as a bare lambda it
    // could not be read back as one. Only the last row sets showDivider, and the others leave the
    // key out.
    const QList<QVariantMap> zhRows{
        {{"label", "手机号"}, {"actionText", "138****8000"}, {"onActionPressed", QVariant::fromValue(ActionCallback(noop))}},
        {{"label", "邮箱"}, {"actionText", "去绑定"}, {"onActionPressed", QVariant::fromValue(ActionCallback(noop))}},
        {{"label", "密码"}, {"actionText", "修改"}, {"onActionPressed", QVariant::fromValue(ActionCallback(noop))},
         {"showDivider", false}}};
    // The second centre has rows with a label and nothing else, the first label being empty, to
    // show how missing keys and an empty text look.
    page.addRow("personal centre", {{"中文", framed(new PersonalCenter(zhRows), 340)},
                                    {"empty text", framed(new PersonalCenter({{{"label", ""}}, {{"label", "Logout"}}}), 340)}});
    // The fixed width keeps the layout from stretching the field: the 240 wide frame leaves 216,
    // and the field takes 200 of it.
    auto* rename = new InlineRenameTextField({.text = "Alice Example", .font = QFont(), .color = QColor("#303133")});
    rename->setFixedWidth(200);
    // The back buttons go in without a frame, so they get neither the white ground nor a fixed
    // width.
    page.addRow("small views", {{"rename field", framed(rename, 240)},
                                {"back", new CommonBackButton(noop)},
                                {"back + text", new CommonBackButton(noop, "Back", QMargins(8, 8, 8, 8))},
                                {"返回", new CommonBackButton(noop, "返回")}});
    page.keepNaturalWidth();
  });
}
