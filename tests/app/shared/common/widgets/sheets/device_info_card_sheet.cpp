// Device cards: current, online, offline, long English and Chinese names, the
// rename in progress, the open menu, and the name's tip.
#include "sheet_support.h"
#include "widget_sheet_support.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QVBoxLayout>

#include "app/shared/common/widgets/device_info_card.h"
#include "app/shared/common/widgets/truncated_text_with_tip.h"

using common::DeviceCardData;
using common::DeviceInfoCard;

namespace {

// Only the fields that the pictures vary are parameters. A current device is marked not removable,
// so the flag that tells the two menus apart follows from `current`.
DeviceCardData device(QString name, bool current, bool online, int category) {
  return {.name = std::move(name),
          .deviceId = "dev",
          .current = current,
          .online = online,
          .category = category,
          .machineCode = "7F3A-99C2-D41B-0E6F-55AA-1C3D",
          .systemVersion = "Windows 11 Pro 23H2 (build 22631.3007)",
          .removable = !current,
          .typeLabel = ""};
}

// Puts a card in a window of its own with a margin of 12. The layout gives the window ownership of
// the card, so the pointer handed out through `out` is good for as long as the window lives.
QWidget* cardWindow(DeviceCardData data, common::TextLookup lookup, DeviceInfoCard** out = nullptr) {
  auto* window = new QWidget;
  window->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(12, 12, 12, 12);
  // The text lookup goes in per card, so English and Chinese cards can stand in one sheet without
  // switching a global language.
  auto* card = new DeviceInfoCard(std::move(data), {}, std::move(lookup));
  column->addWidget(card);
  // Takes up the spare height, so the card stays at the top in the taller pictures and leaves room
  // below for menus and tips.
  column->addStretch(1);
  if (out) *out = card;
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  return sheet::run(argc, argv, "device_info_card", [](sheet::Sheet& page) {
    using namespace common::device_category;
    const QSize size(380, 110);
    page.addRow("states",
                {{"current, online", sheet::snapshot(cardWindow(device("DESKTOP-7QK2M", true, true, kPc),
                                                                sheet::englishTexts()),
                                                     size)},
                 {"online phone", sheet::snapshot(cardWindow(device("Pixel 8", false, true, kPhone),
                                                             sheet::englishTexts()),
                                                  size)},
                 {"offline tablet", sheet::snapshot(cardWindow(device("iPad Air", false, false, kTablet),
                                                               sheet::englishTexts()),
                                                    size)}});
    page.addRow("long names",
                {{"long English, current",
                  sheet::snapshot(cardWindow(device("Zhang Wei's engineering workstation in the Shanghai office",
                                                    true, true, kPc),
                                             sheet::englishTexts()),
                                  size)},
                 {"long Chinese, current",
                  sheet::snapshot(cardWindow(device("张伟在上海办公室的工程工作站电脑设备名称很长", true, false, kPc),
                                             sheet::chineseTexts()),
                                  size)},
                 {"Chinese, web", sheet::snapshot(cardWindow(device("浏览器", false, true, kWeb),
                                                             sheet::chineseTexts()),
                                                  size)}});
    // Shared by the interactive pictures below: a cardWindow call given &card points it at the new
    // card. The callbacks capture it by reference, so each has to run before the next such call
    // changes it.
    DeviceInfoCard* card = nullptr;
    QWidget* renaming = cardWindow(device("Office laptop", false, true, kPc), sheet::englishTexts(), &card);
    QLabel* renameShot = sheet::snapshot(renaming, size, [&card] {
      card->enterRename();
      // Lets the layout and focus changes of the rename finish before the picture is taken.
      sheet::settle();
    });
    QWidget* menu = cardWindow(device("Office laptop", false, true, kPc), sheet::englishTexts(), &card);
    // 190 high where the still cards use 110, since the open menu needs the room.
    QLabel* menuShot = sheet::snapshot(menu, {380, 190}, [&card] { card->openMenu(); });
    // The current device is not removable, so this is the menu without that right, in a lower
    // picture of 150.
    QWidget* menuCurrent = cardWindow(device("DESKTOP-7QK2M", true, true, kPc), sheet::chineseTexts(), &card);
    QLabel* menuCurrentShot = sheet::snapshot(menuCurrent, {380, 150}, [&card] { card->openMenu(); });
    // By keyboard: Tab reaches the trigger (its ring shows), Enter opens the menu
    // with its first option focused, Down moves to the next.
    QWidget* keyboard = cardWindow(device("Office laptop", false, true, kPc), sheet::englishTexts(), &card);
    QLabel* keyboardShot = sheet::snapshot(keyboard, {380, 190}, [&card, keyboard] {
      keyboard->activateWindow();
      // Keyboard focus counts only in the active window, so the window is made active and given
      // time to settle before the trigger takes focus.
      QApplication::setActiveWindow(keyboard);
      sheet::settle();
      // The Tab reason makes this look like keyboard focus, which is what brings up the ring.
      card->menuTrigger()->setFocus(Qt::TabFocusReason);
      QTest::keyClick(card->menuTrigger(), Qt::Key_Return);
      sheet::settle();
      // Enter has moved the focus into the menu, so Down goes to whatever has it now and not to
      // the trigger. If nothing has focus the key is skipped.
      if (QWidget* focused = QApplication::focusWidget()) QTest::keyClick(focused, Qt::Key_Down);
    });
    page.addRow("interaction", {{"rename in progress", renameShot},
                                {"menu (other device)", menuShot},
                                {"menu (current, Chinese)", menuCurrentShot},
                                {"keyboard: Enter, Down", keyboardShot}});
    // The name has to be too long for the card, because the tip exists for names that are cut.
    QWidget* tipped = cardWindow(device("Zhang Wei's engineering workstation in the Shanghai office", false, true, kPc),
                                 sheet::englishTexts(), &card);
    QLabel* tipShot = sheet::snapshot(tipped, {380, 200}, [&card] {
      // No real pointer is over the window, so the enter event is made by hand and sent straight
      // to the name. The three points are the local, scene and global positions.
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QApplication::sendEvent(card->nameText(), &enter);
    });
    QWidget* detailTip = cardWindow(device("Office laptop", false, true, kPc), sheet::englishTexts(), &card);
    QLabel* detailShot = sheet::snapshot(detailTip, {380, 200}, [&card] {
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      // The same made-up hover, this time on the value of the system version row.
      QApplication::sendEvent(card->systemVersionRow()->value(), &enter);
    });
    // No card pointer is asked for, as nothing is done to this card. At 220 wide, the two margins
    // of 12 leave it 196.
    QWidget* narrow = cardWindow(device("Office laptop", true, true, kPc), sheet::englishTexts());
    page.addRow("tips and widths", {{"name tip spans the card", tipShot},
                                    {"detail tip", detailShot},
                                    {"narrow 220", sheet::snapshot(narrow, {220, 110})}});
  });
}
