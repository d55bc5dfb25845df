#!/usr/bin/python3
"""Drives the client's main road under Xvfb like a user: real pointer and keyboard
events through xdotool; the client's read-only inspection socket says where each
control is and what it shows. Prints one line per step with its time and saves a
screenshot per step; exits 0 only when every step did what it should.

With --rounds N it then connects N times to each node (connect click to the first
page fetched through the tunnel) and prints the medians and how the time splits
between the client and the tunnel service, from the two logs."""

import argparse
import datetime
import glob
import os
import re
import socket
import stat
import statistics
import subprocess
import sys
import time
import urllib.parse
import urllib.request

NODES = {
    "wireguard": {"network": "net-demo-wireguard", "name": "Demo WireGuard", "page": "http://10.213.0.1:8080/",
                  "says": "WireGuard node"},
    "ssh": {"network": "net-demo-ssh", "name": "Demo SSH", "page": "http://10.214.0.1:8080/", "says": "SSH node"},
}


class StepFailed(Exception):
    pass


class Ui:
    def __init__(self, path, display, client_pid):
        self.path = path
        self.display = display
        self.client_pid = client_pid
        self.sock = None

    def ask(self, request):
        for _ in range(3):
            try:
                if self.sock is None:
                    self.sock = socket.socket(socket.AF_UNIX)
                    self.sock.settimeout(10)
                    self.sock.connect(self.path)
                    self.file = self.sock.makefile("rwb")
                self.file.write((request + "\n").encode())
                self.file.flush()
                line = self.file.readline().decode()
                if line:
                    return line.rstrip("\n")
            except OSError:
                pass
            self.sock = None
            time.sleep(0.3)
        return "none"

    def alive(self):
        try:
            os.kill(self.client_pid, 0)
            return True
        except OSError:
            return False

    def xdo(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", *args], env=env, check=True, stdout=subprocess.DEVNULL)

    def where(self, ident):
        answer = self.ask("find " + ident).split()
        return tuple(int(v) for v in answer[1:5]) if answer and answer[0] == "ok" else None

    def text(self, ident):
        answer = self.ask("text " + ident)
        return answer[3:] if answer.startswith("ok ") else None

    def names(self, prefix):
        answer = self.ask("names " + prefix)
        return answer[3:].split() if answer.startswith("ok ") else []

    def wait(self, what, check, timeout, every=0.05):
        deadline = time.monotonic() + timeout
        while True:
            if not self.alive():
                raise StepFailed("the client ended while waiting for " + what)
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                raise StepFailed("waited %d s for %s, in vain" % (timeout, what))
            time.sleep(every)

    def wait_for(self, ident, timeout=15):
        return self.wait(ident + " to show", lambda: self.where(ident), timeout)

    def enabled(self, ident):
        return self.ask("state " + ident).startswith("ok enabled")

    def visible(self, ident):
        answer = self.ask("visible " + ident).split()
        return tuple(int(v) for v in answer[1:5]) if answer and answer[0] == "ok" else None

    def standing(self, ident):
        """The shown part of the control once it stands still: a menu that still grows
        shows its rows part by part, and a click below its edge lands on what is under it."""
        first = self.visible(ident)
        if not first:
            return None
        time.sleep(0.05)
        return first if self.visible(ident) == first else None

    def click(self, ident, timeout=15):
        # As a user does: only once the control shows, stands still and takes clicks,
        # in the middle of what shows of it. The click's time is taken before the
        # pointer tool runs: it returns only well after the client saw the click.
        self.wait(ident + " to take clicks", lambda: self.enabled(ident), timeout)
        x, y, w, h = self.wait(ident + " to show and stand still", lambda: self.standing(ident), timeout)
        self.xdo("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        clicked = time.monotonic()
        self.xdo("click", "1")
        return clicked

    def focus_window(self):
        answer = self.ask("window").split()
        if len(answer) == 2 and answer[0] == "ok":
            self.xdo("windowfocus", "--sync", answer[1])

    def type_into(self, ident, text, check=True):
        # A page may still be rebuilt right after it shows (the manager's answers
        # arrive): type again until the field holds the text.
        for _ in range(5):
            self.focus_window()
            self.click(ident)
            time.sleep(0.2)
            self.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
            self.xdo("type", "--delay", "25", text)
            if not check:
                return
            time.sleep(0.3)
            if text in (self.text(ident) or ""):
                return
        raise StepFailed("the field %s does not take the text" % ident)

    def shot(self, path):
        answer = self.ask("shot " + path)
        if answer != "ok":
            raise StepFailed("the screenshot %s was not written (%s)" % (path, answer))


def fetch(url, timeout=1.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.read().decode(errors="replace")
    except Exception:
        return ""


def page_now(url):
    """The page when its node takes a connection within a few milliseconds, else "":
    a connection tried before the tunnel was up would wait for TCP's retry a second
    later, so each poll opens a new one."""
    parts = urllib.parse.urlsplit(url)
    try:
        with socket.create_connection((parts.hostname, parts.port), timeout=0.02) as s:
            s.settimeout(5)
            s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (parts.path or "/", parts.hostname)).encode())
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
            return answer.decode(errors="replace")
    except OSError:
        return ""


def why_no_page(ui):
    """What the client showed and logged while a node's page did not come."""
    shown = ui.ask("texts")
    shown = shown[3:] if shown.startswith("ok ") else "nothing (its inspection socket does not answer)"
    if len(shown) > 400:
        shown = shown[:400] + " ..."
    logged = [text for _, text in client_log_events(ui.run)] if getattr(ui, "run", None) else []
    trouble = [t for t in logged if re.search(r"error|fail|refus|denied|unavailable|time.?out", t, re.I)]
    said = " / ".join((trouble or logged)[-3:]) or "nothing"
    return "the tunnel link orbelan_client is %s; the window shows: %s; the client's log last said: %s" % (
        "up" if tunnel_link_up() else "not up", shown, said)


def wait_page(ui, node, timeout):
    try:
        return ui.wait("the page of the " + NODES[node]["says"] + " to come",
                       lambda: NODES[node]["says"] in page_now(NODES[node]["page"]) and time.monotonic(), timeout,
                       every=0.003)
    except StepFailed as failure:
        raise StepFailed("%s: %s" % (failure, why_no_page(ui))) from None


def tunnel_link_up():
    return subprocess.run(["ip", "link", "show", "orbelan_client"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def button_state(ui):
    answer = ui.ask("property orbelanState connection.vpn.button")
    return answer[3:].strip() if answer.startswith("ok ") else ""


def pick_network(ui, node, shot=None):
    ui.click("connection.network.dropdown")
    prefix = "connection.network.option.%s." % NODES[node]["network"]
    options = ui.wait("the network menu to open", lambda: [n for n in ui.names(prefix) if not n.endswith(".available-count")], 10)
    if shot:
        ui.shot(shot)
    ui.click(options[0])
    ui.wait("the network " + NODES[node]["name"] + " to be chosen",
            lambda: NODES[node]["name"] in (ui.text("connection.network.value") or ""), 10)


def banner(ui):
    return ui.where("connection.reconnecting.banner") or ui.where("connection.unhealthy.banner")


def wait_connected(ui, timeout=40):
    # The button offers to disconnect once the tunnel is up and the node answered;
    # a switch is over once its banner is gone.
    return ui.wait("the connected state (the button offering the disconnect, no banner)", lambda: button_state(ui) == "disconnect" and not banner(ui), timeout)


def wait_idle(ui, timeout=30):
    return ui.wait("the disconnected state (the button offering the connect)", lambda: button_state(ui) == "connect", timeout)


def read_account(run):
    """The sign-in data the demo manager drew for this run ("key=value" lines)."""
    account = {}
    with open(os.path.join(run, "account")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            account[key] = value
    return account


def window_shows(ui):
    """What the window shows now, for a failure's message."""
    shown = ui.ask("texts")
    if not shown.startswith("ok "):
        return "nothing (its inspection socket does not answer)"
    shown = shown[3:] or "no text"
    return shown if len(shown) <= 400 else shown[:400] + " ..."


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--client-pid", type=int, required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--rounds", type=int, default=0)
    parser.add_argument("--run", required=True)
    parser.add_argument("--demo", default="1")
    parser.add_argument("--tour", action="store_true")
    args = parser.parse_args()
    if args.demo != "1":
        print("run-client: --headless drives the demo only; start it without --manager on a machine with no manager chosen")
        return 1
    # run-client.sh made the folder for this run; the client writes only new files into it.
    info = os.lstat(args.shots)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or os.listdir(args.shots):
        print("run-client: the screenshot folder %s is not a new, empty folder of this user" % args.shots)
        return 1
    ui = Ui(args.inspect, args.display, args.client_pid)
    ui.run = args.run
    shots = args.shots
    print("run-client: screenshots in %s" % shots)
    if args.tour:
        # The tour uses this module's classes: the same ones, not a second import's.
        sys.modules.setdefault("drive_headless", sys.modules[__name__])
        import tour
        return tour.run(ui, args)

    account = read_account(args.run)
    number = [0]

    def step(name, action):
        number[0] += 1
        started = time.monotonic()
        try:
            detail = action() or ""
        except (StepFailed, subprocess.CalledProcessError) as failure:
            try:
                ui.shot(os.path.join(shots, "%02d-%s-failed.png" % (number[0], name.replace(" ", "-"))))
            except StepFailed:
                pass
            print("step %d %-22s FAILED after %.2f s: %s; the window showed: %s"
                  % (number[0], name, time.monotonic() - started, failure, window_shows(ui)))
            sys.stdout.flush()
            raise
        print("step %d %-22s done in %.2f s%s" % (number[0], name, time.monotonic() - started,
                                                    (" (" + detail + ")") if detail else ""))
        sys.stdout.flush()
        time.sleep(0.5)  # animations (toasts, menus) settle before the picture
        ui.shot(os.path.join(shots, "%02d-%s.png" % (number[0], name.replace(" ", "-"))))

    def open_login():
        ui.wait_for("login.email.input", 60)

    def sign_in():
        ui.type_into("login.email.input", account["email"])
        ui.click("login.agreement.checkbox")
        ui.click("login.code.get.button")
        ui.wait_for("login.code.input", 15)
        ui.shot(os.path.join(shots, "%02d-code-step.png" % number[0]))
        ui.type_into("login.code.input", account["code"], check=False)
        ui.wait_for("connection.vpn.button", 30)
        ui.wait("the network list to fill", lambda: ui.text("connection.network.value"), 15)

    def pick_wireguard():
        pick_network(ui, "wireguard", os.path.join(shots, "%02d-network-menu.png" % number[0]))

    def connect_and_fetch(node):
        def run():
            clicked = ui.click("connection.vpn.button")
            fetched = wait_page(ui, node, 60)
            wait_connected(ui)
            return "page fetched %.2f s after the click" % (fetched - clicked)
        return run

    def switch_to_ssh():
        pick_network(ui, "ssh")
        started = time.monotonic()
        fetched = wait_page(ui, "ssh", 60)
        wait_connected(ui)
        if NODES["wireguard"]["says"] in fetch(NODES["wireguard"]["page"]):
            raise StepFailed("the WireGuard node still answers after the switch")
        return "page fetched %.2f s after the choice" % (fetched - started)

    def disconnect():
        ui.click("connection.vpn.button")
        wait_idle(ui)
        ui.wait("the tunnel link to go", lambda: not tunnel_link_up(), 15)
        if fetch(NODES["ssh"]["page"], 0.5):
            raise StepFailed("the SSH node still answers after the disconnect")

    def sign_out():
        ui.click("navigation.settings.entry")
        ui.click("settings.logout.entry")
        ui.click("settings.logout.confirm")
        # The sign-in page offers the account just used, or the empty form.
        ui.wait("the sign-in page to show",
                lambda: ui.where("login.lastlogin.section") or ui.where("login.email.input"), 20)

    try:
        step("login page", open_login)
        step("sign in", sign_in)
        step("pick WireGuard", pick_wireguard)
        step("connect WireGuard", connect_and_fetch("wireguard"))
        step("switch to SSH", switch_to_ssh)
        step("disconnect", disconnect)
        if args.rounds > 0:
            benchmark(ui, args)
        step("sign out", sign_out)
    except (StepFailed, subprocess.CalledProcessError):
        print("run-client: the main road FAILED (screenshots in %s)" % shots)
        sys.stdout.flush()
        if os.environ.get("EXPLORE"):
            time.sleep(900)
        return 1
    print("run-client: every step done")
    return 0


LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ")


def client_log_events(run):
    """(wall time, text) of every line of the client's own log files."""
    events = []
    for path in glob.glob(os.path.join(run, "client-home/data/orbelan/logs/accounts/*/*.txt")):
        with open(path, errors="replace") as f:
            for line in f:
                m = LOG_LINE.match(line)
                if m:
                    stamp = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
                    events.append((stamp, line[m.end():].strip()))
    events.sort()
    return events


def service_share(events, clicked_wall, total):
    """Seconds between the client handing the configuration to the tunnel service and
    the service reporting the tunnel up, for the connect clicked at `clicked_wall`."""
    applied = None
    for stamp, text in events:
        if stamp < clicked_wall - 0.05 or stamp > clicked_wall + total + 5:
            continue
        if applied is None and ("hot apply generation=" in text or "applyConfig generation=" in text):
            applied = stamp
        elif applied is not None and ("stage changed stage=connected" in text or "readiness send" in text
                                      or "readiness probe window" in text):
            return min(stamp - applied, total)
    return None


def benchmark(ui, args):
    times = {"wireguard": [], "ssh": []}
    clicks = {"wireguard": [], "ssh": []}

    def part(name, action):
        # A failure names its round and part, and what the window showed then.
        try:
            return action()
        except (StepFailed, subprocess.CalledProcessError) as failure:
            try:
                ui.shot(os.path.join(args.shots, "%s-failed.png" % name.replace(" ", "-")))
            except StepFailed:
                pass
            print("%s FAILED: %s; the window showed: %s" % (name, failure, window_shows(ui)))
            sys.stdout.flush()
            raise

    def disconnect():
        ui.click("connection.vpn.button")
        wait_idle(ui)
        ui.wait("the tunnel link to go", lambda: not tunnel_link_up(), 15)

    for round_number in range(args.rounds):
        for node in ("wireguard", "ssh"):
            label = "round %d %s" % (round_number + 1, NODES[node]["name"])
            part(label + " pick", lambda: pick_network(ui, node))
            clicked = part(label + " connect", lambda: ui.click("connection.vpn.button"))
            clicks[node].append(time.time() - (time.monotonic() - clicked))
            fetched = part(label + " first page", lambda: wait_page(ui, node, 60))
            times[node].append(fetched - clicked)
            part(label + " connected", lambda: wait_connected(ui))
            part(label + " disconnect", disconnect)
            print("round %d %-9s connect click to first page %.3f s" % (round_number + 1, node, fetched - clicked))
            sys.stdout.flush()
    events = client_log_events(args.run)
    for node, label, goal in (("wireguard", "WireGuard", 1.5), ("ssh", "SSH", 2.5)):
        median = statistics.median(times[node])
        shares = [service_share(events, c, t) for c, t in zip(clicks[node], times[node])]
        shares = [s for s in shares if s is not None]
        split = ""
        if shares:
            service = statistics.median(shares)
            split = ", tunnel service %.3f s (%d%%), client and network %.3f s" % (
                service, round(100 * service / median) if median else 0, max(median - service, 0))
        print("benchmark %-9s connect click to first page: median %.3f s over %d rounds (goal under %.1f s)%s"
              % (label, median, len(times[node]), goal, split))
        sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
