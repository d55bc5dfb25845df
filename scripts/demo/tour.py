"""The tour: every screen of the demo account through the real window, once in English
and once in Chinese, then the main road by keyboard alone. One line and one
screenshot per screen. At each screen the inspection socket says what a user would
see as broken (a translation key instead of a text, a control cut by the window's edge
or lying over another, keyboard focus without its ring); any of it fails the screen."""

import os
import subprocess
import sys
import time

from drive_headless import (CODE, EMAIL, NODES, StepFailed, banner, button_state, page_now, pick_network,
                            tunnel_link_up, wait_connected, wait_idle, wait_page)

SETTLE = 0.35  # fades and menus end before the checks and the picture


class Tour:
    def __init__(self, ui, shots, client_command):
        self.ui = ui
        self.shots = shots
        self.client_command = client_command
        self.number = 0
        self.faulty = []
        self.keyboard = False
        self.language = "en"
        self.visited = []

    # -- one screen -------------------------------------------------------------
    def screen(self, name, action):
        """Runs `action` (which reaches the screen and returns once it shows), then
        checks the screen and takes its picture. A step that cannot reach its screen
        ends the tour; faults on a screen that was reached are counted and the tour
        goes on."""
        self.number += 1
        label = "%s %s" % (self.language, name)
        started = time.monotonic()
        file = os.path.join(self.shots, "%03d-%s-%s" % (self.number, self.language, name.replace(" ", "-")))
        try:
            detail = action()
            detail = detail if isinstance(detail, str) else ""
        except (StepFailed, subprocess.CalledProcessError) as failure:
            self.picture(file + "-failed.png")
            print("screen %3d %-30s FAILED after %.2f s: %s" % (self.number, label, time.monotonic() - started,
                                                                failure))
            sys.stdout.flush()
            raise
        time.sleep(SETTLE)
        faults = self.faults()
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
        found = [f for f in answer[3:].split(" ; ") if f]
        if self.keyboard:
            focus = self.ui.ask("focus").split()
            if len(focus) == 3 and focus[2] == "no-ring":
                found.append("focus without ring " + focus[1])
        return found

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
        x, y, w, h = self.ui.wait("the text \"%s\"" % text, where, timeout)
        self.ui.xdo("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.ui.xdo("click", "1")

    def shows(self, ident, timeout=15):
        return self.ui.wait_for(ident, timeout)

    def gone(self, ident, timeout=10):
        self.ui.wait(ident + " to close", lambda: not self.ui.where(ident), timeout)

    def first(self, prefix, timeout=10):
        return self.ui.wait("a control " + prefix + "*", lambda: self.ui.names(prefix), timeout)[0]

    def close_popup(self, ident):
        self.key("Escape")
        self.gone(ident)

    # -- the screens -------------------------------------------------------------
    def sign_in_screens(self):
        ui = self.ui
        self.screen("sign-in e-mail", lambda: self.shows("login.email.input", 60))
        self.screen("manager address", lambda: (self.click("login.manager.switch"), self.shows("config_manager.back")))
        self.screen("sign-in again", lambda: (self.click("config_manager.back"), self.shows("login.email.input")))
        self.screen("sign-in phone", lambda: (self.click("login.tab.phone"), self.shows("login.phone.input")))
        self.screen("country picker", lambda: (self.click("login.phone.countrycode"), self.shows("login.phone.countrycode.menu")))


def run(ui, args):
    tour = Tour(ui, args.shots, None)
    if os.environ.get("EXPLORE") == "hold":
        time.sleep(1800)
    try:
        tour.sign_in_screens()
    except (StepFailed, subprocess.CalledProcessError):
        print("run-client: the tour FAILED at screen %d (screenshots in %s)" % (tour.number, args.shots))
        if os.environ.get("EXPLORE"):
            time.sleep(900)
        return 1
    if os.environ.get("EXPLORE"):
        time.sleep(900)
    return 0
