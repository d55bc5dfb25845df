// What a screen reader hears of each kit control: the role that matches it, the text a
// user reads as its name, and its identifier only where tests look (the object name).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cctype>
#include <functional>
#include <string>
#include <memory>

#include "app/component_kit/components/mbutton_set/m_button_set.h"
#include "app/component_kit/components/mcode_input/mcode_input.h"
#include "app/component_kit/components/minput/caret_line_edit.h"
#include "app/component_kit/components/minput/minput.h"
#include "app/component_kit/components/mlist_row/m_list_row.h"
#include "app/component_kit/components/mmodal/m_modal.h"
#include "app/component_kit/components/mmodal/mmodal_variants.h"
#include "app/component_kit/components/mpolicy_row/m_policy_row.h"
#include "app/component_kit/components/mpopup_menu/m_popup_menu.h"
#include "app/component_kit/components/mswitch/mswitch.h"
#include "app/component_kit/components/mtabs/mtabs.h"
#include "app/component_kit/core/accessibility.h"
#include "app/component_kit/variants/mbutton_set_variants.h"

namespace tolm {
namespace {

// One row of the table that drives the parameterised test. A row builds a control into a fresh
// host widget and names the node to look up; the test then compares what Qt's accessibility
// interface reports for that node with the other fields. The two plain tests at the end cover what
// a single look cannot: how the answers change after setProps.
struct RoleCase {
  // Serves twice: as the message on a failed check and, through caseName, as the test's name, so
  // it must stay unique once punctuation is replaced.
  const char* what;
  // Builds the control into `host`; returns the identifier of the node to read.
  std::function<QString(QWidget* host)> build;
  QAccessible::Role role;
  QString name;
  // Compared for every row, so a control that leaves this at false must not report itself as
  // checkable.
  bool checkable = false;
  // Compared only when checkable is true.
  bool checked = false;
  // Empty means the description is not compared at all, not that it must be empty.
  QString description = {};
};

// The host must already have its layout, since the pointer is used unchecked. Adding to the layout
// makes the host the parent, so the controls built with new are deleted with it.
QWidget* add(QWidget* host, QWidget* control) {
  host->layout()->addWidget(control);
  return control;
}

// The builders are lambdas because this table is initialised before main, when no QApplication
// exists yet and a QWidget cannot be created. They run only inside the test body.
const RoleCase kCases[] = {
    {"a button set's button",
     [](QWidget* host) {
       add(host, new MButtonSet({.variant = mbutton_set::getTolmVariant("primary-fill"),
                                 .data = {{.semanticIdentifier = "login.code.get.button", .text = "Send Code"}}}));
       return QStringLiteral("login.code.get.button");
     },
     QAccessible::Button, "Send Code"},
    {"a tappable list row",
     [](QWidget* host) {
       add(host, new MListRow({.labText = "Log Out", .semanticIdentifier = "settings.logout.entry", .onTap = [] {}}));
       return QStringLiteral("settings.logout.entry");
     },
     QAccessible::Button, "Log Out"},
    {"the agreement's check box",
     [](QWidget* host) {
       // The check box is expected to carry the whole sentence as its name, while the link in the
       // next case carries only its own part, "Terms".
       add(host, new MPolicyRow({.text = "I agree to the Terms",
                                 .policyTexts = {"Terms"},
                                 .checked = true,
                                 .checkboxSemanticIdentifier = "login.agreement.checkbox"}));
       return QStringLiteral("login.agreement.checkbox");
     },
     QAccessible::CheckBox, "I agree to the Terms", true, true},
    {"the agreement's link",
     [](QWidget* host) {
       add(host, new MPolicyRow({.text = "I agree to the Terms", .policyTexts = {"Terms"}}));
       // No identifier is passed in the props here, so this string has to match the one the row
       // gives its link by itself.
       return QStringLiteral("m-policy-row-link-0");
     },
     QAccessible::Link, "Terms"},
    {"a switch, named by its row",
     [](QWidget* host) {
       MSwitchProps props;
       // Must agree with the checked value at the end of this row: an open switch is expected as a
       // Button that is checkable and checked.
       props.isOpen = true;
       props.semanticIdentifier = QStringLiteral("account.mfa.switch");
       props.label = QStringLiteral("Multi-factor authentication");
       props.onChanged = [](bool) {};
       add(host, new MSwitch(props));
       return QStringLiteral("account.mfa.switch");
     },
     QAccessible::Button, "Multi-factor authentication", true, true},
    {"a tab",
     [](QWidget* host) {
       MTabsProps props;
       props.tabs = {QStringLiteral("Email"), QStringLiteral("Phone")};
       // Parallel to props.tabs: the second identifier belongs to "Phone". Reading the second tab
       // shows that names and identifiers stay paired.
       props.tabSemanticIdentifiers = {QString("login.tab.email"), QString("login.tab.phone")};
       add(host, new MTabs(props));
       return QStringLiteral("login.tab.phone");
     },
     QAccessible::PageTab, "Phone"},
    {"a text field, named by its hint",
     [](QWidget* host) {
       MInputProps props;
       props.hintText = QStringLiteral("Please enter your email");
       auto* input = new MInput(props);
       add(host, input);
       // Set on the inner line edit, not on the MInput round it, because the node that must answer
       // as EditableText is the line edit.
       setIdentifier(input->lineEdit(), QStringLiteral("login.email.input"));
       return QStringLiteral("login.email.input");
     },
     QAccessible::EditableText, "Please enter your email"},
    {"the code's hidden field, named by its label",
     [](QWidget* host) {
       MCodeInputProps props;
       props.label = QStringLiteral("Verification Code");
       auto* code = new MCodeInput(props);
       add(host, code);
       setIdentifier(code->field(), QStringLiteral("login.code.field"));
       return QStringLiteral("login.code.field");
     },
     QAccessible::EditableText, "Verification Code"},
    {"a menu option, ticked when chosen",
     [](QWidget* host) {
       add(host, new MPopupMenu({.items = {{.label = "English", .value = "en",
                                            .semanticIdentifier = "settings.language.option.en"}},
                                 .selectedIndex = 0,
                                 .noShadow = true}));
       return QStringLiteral("settings.language.option.en");
     },
     QAccessible::MenuItem, "English", true, true},
    {"a dialog, with its title and message",
     [](QWidget* host) {
       auto* modal = add(host, new MModal({.variant = mmodal::getTolmVariant("large-modal"),
                                           .title = "Delete this device?",
                                           .bodyText = "It will have to sign in again."}));
       // The identifier goes on the modal widget itself, so the look-up finds the node that must
       // have the Dialog role.
       modal->setObjectName(QStringLiteral("devices.delete.dialog"));
       return QStringLiteral("devices.delete.dialog");
     },
     QAccessible::Dialog, "Delete this device?", false, false, "It will have to sign in again."},
    {"a dialog's message text",
     [](QWidget* host) {
       // The same body text as in the case above, read there as the dialog's description and here
       // as the name of a StaticText node of its own.
       add(host, new MModal({.variant = mmodal::getTolmVariant("large-modal"),
                             .title = "Delete this device?",
                             .bodyText = "It will have to sign in again.",
                             .bodyTextSemanticIdentifier = "devices.delete.body"}));
       return QStringLiteral("devices.delete.body");
     },
     QAccessible::StaticText, "It will have to sign in again."},
};

class AccessibleRoles : public testing::TestWithParam<RoleCase> {};

// Runs once for each row of kCases, with a new host each time, so no control or state passes from
// one row to the next.
TEST_P(AccessibleRoles, SaysTheRoleAndTheShownTextAndKeepsTheIdentifierForLookUps) {
  const RoleCase& c = GetParam();
  auto host = std::make_unique<QWidget>();
  host->setLayout(new QVBoxLayout);
  host->resize(420, 640);
  // Has to follow setLayout, because the builders add their control through the host's layout.
  const QString id = c.build(host.get());
  host->show();
  QWidget* node = nullptr;
  // Searches descendants at any depth but not the host itself. If several widgets carry the
  // identifier, the last one found is read.
  for (QWidget* w : host->findChildren<QWidget*>()) {
    if (identifierOf(w) == id) node = w;
  }
  // An ASSERT, so the case ends here instead of querying a null widget.
  ASSERT_NE(node, nullptr) << c.what << ": nothing carries " << id.toStdString();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(node);
  ASSERT_NE(a, nullptr) << c.what;
  EXPECT_EQ(a->role(), c.role) << c.what;
  EXPECT_EQ(a->text(QAccessible::Name), c.name) << c.what;
  EXPECT_NE(a->text(QAccessible::Name), id) << c.what;
  // Holds whatever name the row expects, so a row whose expected name was itself written as an
  // identifier would still fail.
  EXPECT_FALSE(looksLikeIdentifier(a->text(QAccessible::Name))) << c.what;
  EXPECT_EQ(a->state().checkable, c.checkable) << c.what;
  if (c.checkable) EXPECT_EQ(a->state().checked, c.checked) << c.what;
  if (!c.description.isEmpty()) EXPECT_EQ(a->text(QAccessible::Description), c.description) << c.what;
}

// GoogleTest accepts only letters, digits and underscores here and rejects duplicates. "a button
// set's button" becomes "a_button_set_s_button". The cast is needed because isalnum is undefined
// for negative char values.
std::string caseName(const testing::TestParamInfo<RoleCase>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(KitControls, AccessibleRoles, testing::ValuesIn(kCases), caseName);

// The interfaces are fetched once and read again after setProps, so the test also relies on the
// tabs keeping their widgets: an interface dies with its widget. With selectedIndex left unset,
// the first tab is expected to be the chosen one.
TEST(AccessibleRoles, ATabIsSelectedOnlyWhileItIsTheChosenOne) {
  MTabsProps props;
  props.tabs = {QStringLiteral("Email"), QStringLiteral("Phone")};
  MTabs tabs(props);
  tabs.show();
  QAccessibleInterface* email = QAccessible::queryAccessibleInterface(tabs.tabWidgets()[0]);
  QAccessibleInterface* phone = QAccessible::queryAccessibleInterface(tabs.tabWidgets()[1]);
  ASSERT_TRUE(email && phone);
  EXPECT_TRUE(email->state().selected);
  EXPECT_FALSE(phone->state().selected);
  props.selectedIndex = 1;
  tabs.setProps(props);
  EXPECT_FALSE(email->state().selected);
  EXPECT_TRUE(phone->state().selected);
}

// The name follows the hint from "Email" to "邮箱" until the screen sets "Account"; the next change
// of hint must then leave "Account" in place.
TEST(AccessibleRoles, AFieldNamedByTheScreenKeepsThatNameWhenItsHintChanges) {
  MInputProps props;
  props.hintText = QStringLiteral("Email");
  MInput input(props);
  EXPECT_EQ(input.lineEdit()->accessibleName(), "Email");
  props.hintText = QStringLiteral("邮箱");
  input.setProps(props);
  EXPECT_EQ(input.lineEdit()->accessibleName(), "邮箱");  // the hint's name follows the hint
  input.lineEdit()->setAccessibleName(QStringLiteral("Account"));
  // Differs from the current hint "邮箱", so setProps has a real change to apply and could overwrite
  // the name.
  props.hintText = QStringLiteral("Email");
  input.setProps(props);
  EXPECT_EQ(input.lineEdit()->accessibleName(), "Account");
}

}  // namespace
}  // namespace tolm
