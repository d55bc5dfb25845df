"""The tour: every screen of the demo account through the real window, once in English
and once in Chinese, then by keyboard alone: the main road, the privacy dialog, Account
& security (both switches, a refused and an accepted rename, the password and
authenticator dialogs), More settings and the feedback form. One line and one
screenshot per screen. At each screen the inspection socket says what a user would
see as broken (a translation key instead of a text, a control cut by the window's edge
or lying over another, keyboard focus without its ring) and what a screen reader would
miss in the accessibility tree (a control a user reaches without a role or a name, or
named by its identifier or a translation key); the keyboard pass adds what a keyboard
user meets (a key that does nothing, focus lost after a dialog or a rebuild, Tab order
against what is seen, focus on the title bar while a page changes). Any of it fails
the screen."""

import os
import re
import subprocess
import sys
import time

from drive_headless import (NODES, StepFailed, banner, button_state, page_now, pick_network, read_account,
                            tunnel_link_up, wait_connected, wait_idle, wait_page, window_shows)

SETTLE = 0.35  # fades and menus end before the checks and the picture


# The connect button ignores a tap within this long of the one before.
TAP_LOCK_S = 3.2

class Tour:
    def __init__(self, ui, shots, run, account):
        self.ui = ui
        self.shots = shots
        self.run = run
        self.account = account
        self.number = 0
        self.faulty = []
        self.keyboard = False
        self.language = "en"
        self.visited = []
        self.noted = []
        self.texts = english_texts()

    # -- one screen -------------------------------------------------------------
    def screen(self, name, action, settle=SETTLE):
        """Runs `action` (which reaches the screen and returns once it shows), then
        checks the screen and takes its picture. A step that cannot reach its screen
        ends the tour; faults on a screen that was reached are counted and the tour
        goes on."""
        self.number += 1
        self.noted = []
        label = "%s %s" % (self.language, name)
        started = time.monotonic()
        file = os.path.join(self.shots, "%03d-%s-%s" % (self.number, self.language, name.replace(" ", "-")))
        try:
            detail = action()
            detail = detail if isinstance(detail, str) else ""
        except (StepFailed, subprocess.CalledProcessError) as failure:
            self.picture(file + "-failed.png")
            print("screen %3d %-30s FAILED after %.2f s: %s; the window showed: %s"
                  % (self.number, label, time.monotonic() - started, failure, window_shows(self.ui)))
            sys.stdout.flush()
            raise
        time.sleep(settle)
        faults = self.noted + self.faults()
        self.picture(file + ".png")
        self.visited.append(label)
        took = time.monotonic() - started
        if faults:
            self.faulty.append(label)
            print("screen %3d %-30s FAULTS in %.2f s: %s" % (self.number, label, took, " ; ".join(faults)))
        else:
            print("screen %3d %-30s ok in %.2f s%s" % (self.number, label, took,
                                                       (" (" + detail + ")") if detail else ""))
        sys.stdout.flush()

    def faults(self):
        answer = self.ui.ask("faults")
        if not answer.startswith("ok"):
            return ["the inspection gave no answer: " + answer]
        found = [sentence(f) for f in answer[3:].split(" ; ") if f]
        if self.keyboard:
            # After every step the keyboard is on a control shown in the page (or its
            # dialog), never on nothing or the window's own buttons.
            focus = self.ui.ask("focus").split()
            if len(focus) != 3 or self.focus_box() is None:
                found.append("the focus is on nothing shown")
            elif focus[1] in TITLE_BAR:
                found.append("the focus is on the title bar's %s button, outside the page" % focus[1])
            elif focus[2] == "no-ring":
                found.append("the focus on %s shows no ring" % focus[1])
        return found

    def fault(self, text):
        """A fault of this screen that a keyboard user meets and the inspection cannot see."""
        self.noted.append(text)

    def picture(self, path):
        try:
            self.ui.shot(path)
        except StepFailed:
            pass

    # -- input ------------------------------------------------------------------
    def key(self, *keys):
        self.ui.focus_window()
        for k in keys:
            self.ui.xdo("key", "--clearmodifiers", k)
            time.sleep(0.08)

    def type_text(self, text):
        self.ui.xdo("type", "--delay", "25", text)

    def click(self, ident, timeout=15):
        return self.ui.click(ident, timeout)

    def click_text(self, text, timeout=10):
        def where():
            answer = self.ui.ask("findtext " + text).split()
            return tuple(int(v) for v in answer[1:5]) if answer and answer[0] == "ok" else None
        x, y, w, h = self.ui.wait("the text \"%s\" to show" % text, where, timeout)
        self.ui.xdo("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.ui.xdo("click", "1")

    def shows(self, ident, timeout=15):
        return self.ui.wait_for(ident, timeout)

    def gone(self, ident, timeout=10):
        self.ui.wait(ident + " to close", lambda: not self.ui.where(ident), timeout)

    def first(self, prefix, timeout=10):
        return self.ui.wait("a control named %s... to show" % prefix, lambda: self.ui.names(prefix), timeout)[0]

    def close_popup(self, ident):
        self.key("Escape")
        self.gone(ident)


    # -- keyboard ---------------------------------------------------------------
    def focused(self):
        answer = self.ui.ask("focus").split()
        return answer[1] if len(answer) == 3 else None

    def focus_box(self):
        answer = self.ui.ask("focusbox").split()
        return tuple(int(v) for v in answer[1:5]) if answer and answer[0] == "ok" else None

    def has_focus(self, ident):
        # A control may go by its object name or by its accessible name, and a part of it
        # (a switch in its row) may take the keys: focus inside its box is its focus.
        now = self.focused()
        if now is None or now == ident:
            return now == ident
        box, where = self.focus_box(), self.ui.where(ident)
        return bool(box and where) and inside(box, where)

    def tab_to(self, ident, most=40):
        """Tab (forward) until `ident` has the keyboard focus."""
        self.ui.focus_window()
        for _ in range(most):
            if self.has_focus(ident):
                return
            self.ui.xdo("key", "--clearmodifiers", "Tab")
            time.sleep(0.06)
        raise StepFailed("Tab never reaches %s; the focus stays on %s" % (ident, self.focused() or "nothing shown"))

    def focus_comes_back(self, opener, what, timeout=2.0):
        """After a dialog or an edit ends, the control that opened it has the focus again."""
        try:
            self.ui.wait("the focus to come back to " + opener, lambda: self.has_focus(opener), timeout)
            return True
        except StepFailed:
            self.fault("after %s the focus is on %s, not back on %s" % (what, self.focused() or "nothing shown", opener))
            return False

    def key_opens(self, ident, key, dialog, timeout=5):
        """`key` on the focused `ident` opens `dialog`; a fault when it does not."""
        self.tab_to(ident)
        self.ui.xdo("key", "--clearmodifiers", key)
        try:
            self.ui.wait(dialog + " to open", lambda: self.ui.where(dialog), timeout)
            return True
        except StepFailed:
            self.fault("%s on %s opens nothing (%s did not show within %d s)"
                       % (KEY_NAMES.get(key, key), ident, dialog, timeout))
            return False

    def rule_text(self, key):
        return self.texts.get(key, key)

    def shows_text(self, text):
        answer = self.ui.ask("texts")
        return answer.startswith("ok ") and text in answer

    def tab_order(self, where, most=30):
        """Tab through the controls of the page or dialog from where the focus is now, up
        to the rail, the title bar or a control met before; each stop must be shown,
        carry its ring and lie after the one before it as the eye reads (down, and
        left to right within a row)."""
        self.ui.focus_window()
        seen = []
        before = None
        for number in range(1, most + 1):
            self.ui.xdo("key", "--clearmodifiers", "Tab")
            time.sleep(0.08)
            focus = self.ui.ask("focus").split()
            box = self.focus_box()
            if len(focus) != 3 or box is None:
                self.fault("Tab %d in %s stops on nothing that is shown" % (number, where))
                if before is None and number > 1:
                    break  # two in a row: the focus has left the window
                before = None
                continue
            ident = focus[1]
            if ident in TITLE_BAR or on_rail(ident) or (ident, box) in seen:
                break
            seen.append((ident, box))
            if focus[2] == "no-ring":
                self.fault("Tab %d in %s stops on %s, which shows no ring" % (number, where, ident))
            if before is not None and reads_before(box, before[1]):
                self.fault("Tab %d in %s goes back from %s to %s, which comes before it on the screen"
                           % (number, where, before[0], ident))
            before = (ident, box)
        return [ident for ident, _ in seen]

    def press(self, ident, key="Return"):
        self.tab_to(ident)
        self.ui.xdo("key", "--clearmodifiers", key)

    # -- the screens -------------------------------------------------------------
    def sign_in_screens(self, first):
        ui = self.ui
        if not first:
            # Signed out, the page offers the account just used.
            self.screen("last sign-in", lambda: self.shows("login.lastlogin.other", 30))
            self.screen("sign-in e-mail", lambda: (self.click("login.lastlogin.other"),
                                                   self.shows("login.email.input")))
        else:
            self.screen("sign-in e-mail", lambda: self.shows("login.email.input", 60))

        def manager_switch():
            self.click("login.manager.switch")
            return ui.wait("the privacy agreement or the manager address to show",
                           lambda: ui.where("login.privacy.dialog") or ui.where("common.manager.address.input"), 10)
        # Until the terms are agreed to, the manager can be changed only after agreeing.
        asked = [False]

        def privacy():
            manager_switch()
            asked[0] = bool(ui.where("login.privacy.dialog"))
            if not asked[0]:
                raise StepFailed("the manager address opened without asking to agree to the terms first")
            self.shows("login.privacy.agree")
        self.screen("privacy agreement", privacy)
        self.screen("manager address", lambda: (self.click("login.privacy.agree"),
                                                self.shows("common.manager.address.input")))
        self.screen("sign-in phone", lambda: (self.click("config_manager.back"), self.shows("login.tab.phone"),
                                              self.click("login.tab.phone"), self.shows("login.phone.input")))
        self.screen("country picker", lambda: (self.click("login.phone.countrycode"),
                                               self.first("login.phone.countrycode.option.")))
        self.screen("sign-in phone password", lambda: (self.close_popup("login.phone.countrycode.option.us"),
                                                       self.click("login.mode.toggle"),
                                                       self.shows("login.password.input")))
        self.screen("sign-in user name", lambda: (self.click("login.more.username"), self.shows("login.username.input")))

        def code_step():
            self.click("login.more.email")
            self.shows("login.email.input")
            if ui.where("login.password.input"):
                self.click("login.mode.toggle")
                self.gone("login.password.input")
            ui.type_into("login.email.input", self.account["email"])
            if not ui.ask("state login.agreement.checkbox").endswith(" checked"):
                self.click("login.agreement.checkbox")
            self.click("login.code.get.button")
            self.shows("login.code.input")
        self.screen("sign-in code", code_step)

        def home():
            ui.xdo("type", "--delay", "25", self.account["code"])
            self.shows("connection.vpn.button", 30)
            ui.wait("the network list to fill", lambda: ui.text("connection.network.value"), 15)
        self.screen("home", home)

    def connection_screens(self):
        ui = self.ui
        def home():
            if ui.where("invitation.dialog"):
                self.key("Escape")
                self.gone("invitation.dialog")
            self.click("navigation.home.entry")
            self.shows("connection.vpn.button")
        self.screen("home again", home)
        self.screen("network menu", lambda: (self.click("connection.network.dropdown"),
                                             self.first("connection.network.option.%s." % NODES["wireguard"]["network"])))

        def choose_wireguard():
            prefix = "connection.network.option.%s." % NODES["wireguard"]["network"]
            self.click([n for n in ui.names(prefix) if not n.endswith(".available-count")][0])
            ui.wait("the network " + NODES["wireguard"]["name"] + " to be chosen",
                    lambda: NODES["wireguard"]["name"] in (ui.text("connection.network.value") or ""), 10)
        self.screen("network chosen", choose_wireguard)
        self.screen("node menu", lambda: (self.click("connection.node.dropdown"), self.first("connection.node.option.")))

        def connecting():
            self.key("Escape")
            ui.wait("the node menu to close", lambda: not ui.names("connection.node.option."), 10)
            self.click("connection.vpn.button")
            ui.wait("the button to leave its connect state", lambda: button_state(ui) != "connect", 10)
        self.screen("connecting", connecting, settle=0)

        def connected():
            wait_page(ui, "wireguard", 60)
            wait_connected(ui)
        self.screen("connected", connected)

        def switching():
            pick_network(ui, "ssh")
        self.screen("switching", switching, settle=0)

        def switched():
            wait_page(ui, "ssh", 60)
            wait_connected(ui)
            if NODES["wireguard"]["says"] in page_now(NODES["wireguard"]["page"]):
                raise StepFailed("the WireGuard node still answers after the switch")
        self.screen("switched", switched)

        def tray():
            x, y, w, h = ui.wait("the tray icon to show", lambda: ui.where("QSystemTrayIconSys"), 10)
            ui.xdo("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
            ui.xdo("click", "1")
            self.shows("tray.menu", 10)
        self.screen("tray menu", tray)

        def disconnected():
            self.key("Escape")
            self.gone("tray.menu")
            self.click("navigation.home.entry")
            self.click("connection.vpn.button")
            wait_idle(ui)
            ui.wait("the tunnel link to go", lambda: not tunnel_link_up(), 15)
        self.screen("disconnected", disconnected)

        def devices_after_disconnect():
            # Every page that asks the manager must load right after a disconnect, as before a connect.
            self.click("navigation.device.entry")
            ui.wait("the device count to read 2", lambda: ui.text("device.summary.total") == "2", 15)
            self.first("device.item")
        self.screen("devices after disconnect", devices_after_disconnect)

    def account_screens(self):
        ui = self.ui
        self.screen("devices", lambda: (self.click("navigation.device.entry"), self.first("device.item")))
        self.screen("notices", lambda: (self.click("navigation.event-notice.entry"), self.first("event-notice.card.")))
        self.screen("more settings", lambda: (self.click("navigation.settings.entry"), self.shows("settings.version.value")))
        self.screen("language menu", lambda: (self.click("settings.language.dropdown"),
                                              self.shows("settings.language.option.zh")))

        def log_viewer():
            self.close_popup("settings.language.option.zh")
            x, y, w, h = self.shows("settings.version.value")
            ui.xdo("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
            for _ in range(5):
                ui.xdo("click", "1")
                time.sleep(0.1)
            self.shows("settings.log.close")
        self.screen("log viewer", log_viewer)
        self.screen("spaces", lambda: (self.click("settings.log.close"), self.gone("settings.log.close"),
                                       self.click("settings.network-space.entry"),
                                       self.first("network-space.item.")))
        self.screen("feedback form", lambda: (self.click("common.back.button"), self.click("settings.feedback.entry"),
                                              self.shows("feedback.description.input")))
        self.screen("feedback list", lambda: (self.click("feedback.my_feedback.entry"),
                                              self.first("feedback.my_feedback.item")))
        self.screen("feedback detail", lambda: (self.click("feedback.my_feedback.item"),
                                                self.shows("feedback.detail.attachments.check")))
        self.screen("image preview", lambda: (self.click("feedback.detail.attachments.check"),
                                              self.shows("feedback.image.preview.close")))

        def account():
            self.click("feedback.image.preview.close")
            self.gone("feedback.image.preview.close")
            self.click("navigation.settings.entry")
            self.click("settings.account.entry")
            self.shows("account.username.edit")
        self.screen("account security", account)
        self.screen("rename", lambda: (self.click("account.username.edit"), self.shows("account.username.input")))
        self.screen("password dialog", lambda: (self.click("account.username.cancel"),
                                                self.gone("account.username.input"),
                                                self.click("account.password.change.entry.action"),
                                                self.shows("account.password.dialog")))
        self.screen("bind authenticator", lambda: (self.click("account.password.cancel"),
                                                   self.gone("account.password.dialog"),
                                                   self.click("account.totp.bind.entry"),
                                                   self.shows("account.totp.qrcode")))
        self.screen("MFA dialog", lambda: (self.close_popup("account.totp.qrcode"), self.click("account.mfa.switch"),
                                           self.shows("account.mfa.enable.dialog")))

        def invitation():
            self.close_popup("account.mfa.enable.dialog")
            # A second start hands the link to the running client, as the desktop does.
            subprocess.run([os.path.join(self.run, "orbelan"), self.account["invite_link"]], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            self.shows("invitation.dialog", 20)
        self.screen("invitation", invitation)

    def choose_language(self, code):
        def choose():
            self.click("navigation.settings.entry")
            self.click("settings.language.dropdown")
            self.click("settings.language.option." + code)
            want = "English" if code == "en" else "中文"
            self.ui.wait("the language " + want + " to be chosen", lambda: want in (self.ui.text("settings.language.value") or ""), 10)
        self.screen("language " + code, choose)
        self.language = code

    def sign_out(self):
        def out():
            self.click("navigation.settings.entry")
            self.click("settings.logout.entry")
            self.shows("settings.logout.confirm")
        self.screen("sign-out dialog", out)
        self.screen("signed out", lambda: (self.click("settings.logout.confirm"),
                                           self.ui.wait("the sign-in page to show", lambda: self.ui.where("login.lastlogin.section")
                                                        or self.ui.where("login.email.input"), 20)))

    def keyboard_road(self):
        """Sign in, connect, disconnect, visit the privacy dialog, Account & security, More
        settings and the feedback form, and sign out, with the keyboard alone."""
        ui = self.ui
        self.keyboard = True
        self.language = "keys"

        def signed_out_form():
            if ui.where("login.lastlogin.other"):
                self.press("login.lastlogin.other")
            self.tab_to("login.email.input")
        self.screen("sign-in", signed_out_form)
        self.privacy_dialog()

        def reminder():
            # "Send Code" before agreeing opens the Reminder; Escape and Decline give the
            # focus back to "Send Code", which keeps its place in Tab order (the next stop
            # lies after it on the screen).
            self.tab_to("login.email.input")
            ui.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.type_text(self.account["email"])
            if ui.ask("state login.agreement.checkbox").endswith(" checked"):
                self.press("login.agreement.checkbox", "space")
            opener = "login.code.get.button"
            for how in ("Escape", "Decline"):
                if not self.key_opens(opener, "Return", "login.privacy.dialog", 10):
                    raise StepFailed("Enter on %s did not open the Reminder" % opener)
                time.sleep(0.3)
                if how == "Escape":
                    self.key("Escape")
                else:
                    self.press("login.privacy.refuse")
                self.gone("login.privacy.dialog")
                if self.focus_comes_back(opener, "%s closes the Reminder that Send Code opened" % how):
                    sent = ui.where(opener)
                    self.key("Tab")
                    now, box = self.focused(), self.focus_box()
                    if now is None or now in TITLE_BAR or not box or not sent or reads_before(box, sent):
                        self.fault("after the Reminder closed, Tab from Send Code goes back to %s"
                                   % (now or "nothing shown"))
                    self.tab_to(opener)
        self.screen("Reminder by Send Code", reminder)

        def code_step():
            self.tab_to("login.email.input")
            ui.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.type_text(self.account["email"])
            if not ui.ask("state login.agreement.checkbox").endswith(" checked"):
                self.press("login.agreement.checkbox", "space")
            # Enter in the e-mail field sends the code, as the button does.
            self.tab_to("login.email.input")
            ui.xdo("key", "--clearmodifiers", "Return")
            try:
                ui.wait("the code step to show after Enter in the e-mail field",
                        lambda: ui.where("login.code.input"), 5)
            except StepFailed:
                self.fault("Enter in the e-mail field does not send the code")
                self.press("login.code.get.button")
                self.shows("login.code.input")
        self.screen("sign-in code", code_step)

        def home():
            self.type_text(self.account["code"])
            # While the page fades to home the title bar's buttons never hold the focus
            # (Enter there would minimise the window).
            until = time.monotonic() + 1.5
            held = set()
            while time.monotonic() < until:
                now = self.focused()
                if now in TITLE_BAR:
                    held.add(now)
                time.sleep(0.01)
            for button in sorted(held):
                self.fault("while the page changed to home the focus sat on the title bar's %s button" % button)
            self.shows("connection.vpn.button", 30)
            ui.wait("the network list to fill", lambda: ui.text("connection.network.value"), 15)
            self.tab_to("navigation.home.entry")
            self.tab_order("home")
            self.tab_to("connection.vpn.button")
        self.screen("home", home)

        node = "ssh" if NODES["ssh"]["name"] in (ui.text("connection.network.value") or "") else "wireguard"

        pressed = [0.0]

        def connected():
            self.press("connection.vpn.button")
            pressed[0] = time.monotonic()
            wait_page(ui, node, 60)
            wait_connected(ui)
        self.screen("connected", connected)

        def disconnected():
            # The button takes no second tap within 3 s of the last one.
            time.sleep(max(0.0, pressed[0] + TAP_LOCK_S - time.monotonic()))
            self.press("connection.vpn.button")
            wait_idle(ui)
            ui.wait("the tunnel link to go", lambda: not tunnel_link_up(), 15)
        self.screen("disconnected", disconnected)

        def settings():
            # The rail is one Tab stop at the current page; arrows move along it, Enter chooses.
            self.tab_to("navigation.home.entry")
            for _ in range(6):
                if self.has_focus("navigation.settings.entry"):
                    break
                self.ui.xdo("key", "--clearmodifiers", "Down")
                time.sleep(0.06)
            self.press("navigation.settings.entry")
            self.shows("settings.logout.entry")
            self.tab_to("navigation.settings.entry")
            self.tab_order("More settings")
            self.tab_to("settings.account.entry")
        self.screen("more settings", settings)
        self.account_by_keys()
        self.feedback_by_keys()

        def back_to_settings():
            self.press("common.back.button")
            self.shows("settings.logout.entry")
            self.tab_to("settings.logout.entry")
        self.screen("more settings again", back_to_settings)
        self.screen("sign-out dialog", lambda: (self.press("settings.logout.entry"), self.shows("settings.logout.confirm"),
                                                self.tab_to("settings.logout.confirm")))
        self.screen("signed out", lambda: (self.press("settings.logout.confirm"),
                                           ui.wait("the sign-in page to show", lambda: ui.where("login.lastlogin.section")
                                                   or ui.where("login.email.input"), 20)))

    def opens_its_page(self, row, page, what):
        """Enter on a row of More settings opens its page and takes the focus there."""
        self.press(row)
        self.shows(page)
        time.sleep(0.3)
        now = self.focused()
        if now is None or on_rail(now) or now in TITLE_BAR or now == row:
            self.fault("Enter on %s opens %s but leaves the focus on %s" % (row, what, now or "nothing shown"))

    def privacy_dialog(self):
        """The terms' dialog by keyboard: it opens with the focus on its buttons, keeps
        Tab inside, and Escape and Decline give the focus back to the manager switch."""
        ui = self.ui
        opener = "login.manager.switch"

        def opened():
            if not self.key_opens(opener, "Return", "login.privacy.dialog", 10):
                raise StepFailed("Enter on %s did not open the privacy dialog" % opener)
            time.sleep(0.3)
            now = self.focused()
            if now not in ("login.privacy.agree", "login.privacy.refuse"):
                self.fault("the privacy dialog opens with the focus on %s, not on Agree or Decline"
                           % (now or "nothing shown"))
            dialog = ui.where("login.privacy.dialog")
            for stop in self.tab_order("the privacy dialog"):
                box = ui.where(stop)
                if dialog and box and not inside(box, dialog):
                    self.fault("Tab leaves the privacy dialog for %s" % stop)
                    break
            self.tab_to("login.privacy.agree")
        self.screen("privacy dialog", opened)

        def escaped():
            self.key("Escape")
            self.gone("login.privacy.dialog")
            self.focus_comes_back(opener, "Escape closes the privacy dialog")
        self.screen("privacy dialog closed", escaped)

        def declined():
            if not self.key_opens(opener, "Return", "login.privacy.dialog", 10):
                raise StepFailed("Enter on %s did not open the privacy dialog again" % opener)
            self.press("login.privacy.refuse")
            self.gone("login.privacy.dialog")
            self.focus_comes_back(opener, "Decline closes the privacy dialog")
        self.screen("privacy declined", declined)

    def account_by_keys(self):
        ui = self.ui

        def account():
            self.tab_to("navigation.settings.entry")
            self.tab_to("settings.account.entry")
            self.opens_its_page("settings.account.entry", "account.username.edit", "Account & Security")
        self.screen("account security", account)

        for name, switch, dialog in (("MFA switch", "account.mfa.switch", "account.mfa.enable.dialog"),
                                     ("No-Log switch", "account.zero_log.switch", "account.zero_log.enable.dialog")):
            def by_keys(switch=switch, dialog=dialog, name=name):
                # Space and Enter work the switch as a click does: its confirm dialog opens,
                # and Escape gives the focus back to the switch.
                for key in ("space", "Return"):
                    if self.key_opens(switch, key, dialog):
                        time.sleep(0.3)
                        self.key("Escape")
                        self.gone(dialog)
                        self.focus_comes_back(switch, "Escape closes the %s's dialog" % name)
                self.tab_to(switch)
            self.screen(name, by_keys)

        def refused():
            refused_name = "demo user"
            rule = self.rule_text("enterCorrectUserName")
            if not self.key_opens("account.username.edit", "Return", "account.username.input"):
                raise StepFailed("Enter on account.username.edit did not start the rename")
            self.ui.wait("the name field to take the focus", lambda: self.has_focus("account.username.input"), 5)
            ui.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.type_text(refused_name)
            time.sleep(0.5)
            if not self.shows_text(rule):
                if ui.enabled("account.username.save"):
                    self.press("account.username.save")
                    try:
                        ui.wait("the name rule's text to show", lambda: self.shows_text(rule), 5)
                    except StepFailed:
                        self.fault("Save with the refused name \"%s\" shows no message (the rule's text: \"%s\")"
                                   % (refused_name, rule))
                else:
                    self.fault("the refused name \"%s\" disables Save but shows no message (the rule's text: \"%s\")"
                               % (refused_name, rule))
            if not ui.where("account.username.input"):
                self.fault("the refused name \"%s\" ended the rename" % refused_name)
                return
            try:
                ui.wait("the focus to stay in the name's editor", lambda: self.has_focus("account.username.input"), 3)
            except StepFailed:
                self.fault("after the refused name the focus is on %s, not in the name's editor"
                           % (self.focused() or "nothing shown"))
            if ui.text("account.username.input") != refused_name:
                self.fault("the refused name \"%s\" was dropped from the editor" % refused_name)
        self.screen("rename refused", refused)

        def cancelled():
            if ui.where("account.username.input"):
                self.press("account.username.cancel")
                self.gone("account.username.input")
            self.focus_comes_back("account.username.edit", "Cancel ends the rename")
        self.screen("rename cancelled", cancelled)

        def accepted():
            new_name = "demo.keys"
            if not self.key_opens("account.username.edit", "Return", "account.username.input"):
                raise StepFailed("Enter on account.username.edit did not start the rename")
            self.ui.wait("the name field to take the focus", lambda: self.has_focus("account.username.input"), 5)
            ui.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.type_text(new_name)
            self.press("account.username.save")
            self.gone("account.username.input")
            ui.wait("the new name to show", lambda: new_name in (ui.text("account.username.row") or ""), 10)
        self.screen("rename accepted", accepted)

        def password():
            opener = "account.password.change.entry.action"
            if self.key_opens(opener, "Return", "account.password.dialog"):
                time.sleep(0.3)
                if not self.has_focus("account.password.dialog"):
                    self.fault("the password dialog opens with the focus on %s, outside it"
                               % (self.focused() or "nothing shown"))
                self.key("Escape")
                self.gone("account.password.dialog")
                self.focus_comes_back(opener, "Escape closes the password dialog")
        self.screen("password dialog", password)

        def authenticator():
            opener = "account.totp.bind.entry"
            if self.key_opens(opener, "Return", "account.totp.qrcode"):
                time.sleep(0.3)
                self.key("Escape")
                self.gone("account.totp.qrcode")
                self.focus_comes_back(opener, "Escape closes the authenticator dialog")
        self.screen("authenticator dialog", authenticator)

    def feedback_by_keys(self):
        def form():
            self.press("common.back.button")
            self.shows("settings.feedback.entry")
            self.tab_to("settings.feedback.entry")
            self.opens_its_page("settings.feedback.entry", "feedback.description.input", "the feedback form")
            self.tab_to("navigation.settings.entry")
            self.tab_order("the feedback form")
            self.tab_to("common.back.button")
        self.screen("feedback form", form)


TITLE_BAR = ("minimize", "close")


def on_rail(ident):
    """Whether `ident` names an entry of the home page's navigation rail."""
    return ident.startswith("home_nav_") or (ident.startswith("navigation.") and ident.endswith(".entry"))
KEY_NAMES = {"space": "Space", "Return": "Enter", "Escape": "Escape"}
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "shared", "common", "i18n",
                     "tables", "en_US.lang")


def english_texts():
    """The English table: key to text (a later group's text wins)."""
    texts = {}
    with open(TABLE, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^(\S+) "((?:[^"\\]|\\.)*)"\s*$', line)
            if m:
                texts[m.group(1)] = re.sub(r'\\(.)', lambda e: "\n" if e.group(1) == "n" else e.group(1), m.group(2))
    return texts


def sentence(fault):
    """The inspection's terse fault ("cut <id>") as a sentence."""
    kind, _, rest = fault.partition(" ")
    if kind == "key":
        ident, _, key = rest.partition(" ")
        return "%s shows the translation key \"%s\" instead of its text" % (ident, key)
    if kind == "cut":
        return "the edge of the window cuts %s" % rest
    if kind == "overlap":
        first, _, second = rest.partition(" ")
        return "%s and %s lie over each other" % (first, second)
    # From the accessibility tree, what a screen reader says of a control a user reaches.
    if kind == "role":
        return "a screen reader hears no role for %s" % rest
    if kind == "unnamed":
        return "a screen reader hears no name for %s" % rest
    if kind == "idname":
        ident, _, name = rest.partition(" ")
        return "a screen reader hears the identifier \"%s\" as the name of %s" % (name, ident)
    return fault


def inside(box, outer):
    x, y, w, h = box
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def reads_before(box, earlier):
    """Whether `box` comes before `earlier` as the eye reads: wholly above it, or beside
    it in the same row and wholly left of it."""
    x, y, w, h = box
    ex, ey, ew, eh = earlier
    if y + h <= ey:
        return True
    same_row = y < ey + eh and ey < y + h
    return same_row and x + w <= ex


def run(ui, args):
    tour = Tour(ui, args.shots, args.run, read_account(args.run))
    if os.environ.get("EXPLORE") == "hold":
        time.sleep(1800)
    started = time.monotonic()
    try:
        tour.sign_in_screens(first=True)
        tour.account_screens()
        tour.connection_screens()
        tour.choose_language("zh")
        tour.sign_out()
        tour.sign_in_screens(first=False)
        tour.account_screens()
        tour.connection_screens()
        tour.choose_language("en")
        tour.sign_out()
        tour.keyboard_road()
    except (StepFailed, subprocess.CalledProcessError, subprocess.TimeoutExpired):
        print("run-client: the tour FAILED at screen %d after %.0f s (screenshots in %s)"
              % (tour.number, time.monotonic() - started, args.shots))
        sys.stdout.flush()
        if os.environ.get("EXPLORE"):
            time.sleep(900)
        return 1
    took = time.monotonic() - started
    if tour.faulty:
        print("run-client: the tour reached all %d screens in %.0f s; %d show faults: %s"
              % (tour.number, took, len(tour.faulty), ", ".join(tour.faulty)))
        return 1
    print("run-client: the tour reached all %d screens in %.0f s, none with a fault" % (tour.number, took))
    return 0
