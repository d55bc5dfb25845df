#!/usr/bin/python3
# Stands in for resolvectl: keeps per-link domain and server lists in a JSON file,
# records every argv, and fails or hangs on request.
#   FAKE_RESOLVECTL_STATE    the JSON state file (created on first write)
#   FAKE_RESOLVECTL_LOG      appends one JSON argv per line
#   FAKE_RESOLVECTL_DELAY_MS sleeps this long before anything else
#   FAKE_RESOLVECTL_FAIL     a verb that fails with exit status 4 when it writes
#   FAKE_RESOLVECTL_HANG     a verb that never ends
import json
import os
import sys
import time

args = sys.argv[1:]
log = os.environ.get("FAKE_RESOLVECTL_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps(args) + "\n")
time.sleep(float(os.environ.get("FAKE_RESOLVECTL_DELAY_MS", "0")) / 1000)

verb = args[0] if args else ""
if verb == os.environ.get("FAKE_RESOLVECTL_HANG"):
    print("waiting for the resolver", flush=True)
    time.sleep(600)

state_path = os.environ["FAKE_RESOLVECTL_STATE"]
state = {}
if os.path.exists(state_path):
    with open(state_path) as f:
        state = json.load(f)
links = state.setdefault("links", {})


def save():
    with open(state_path, "w") as f:
        json.dump(state, f)


if verb in ("domain", "dns") and len(args) >= 2:
    entry = links.setdefault(args[1], {"domain": [], "dns": []})
    if len(args) == 2:
        print("Link %s (fake%s): %s" % (args[1], args[1], " ".join(entry[verb])))
        sys.exit(0)
    if verb == os.environ.get("FAKE_RESOLVECTL_FAIL"):
        print("Failed to set %s on link %s:" % (verb, args[1]), flush=True)
        print("Access denied", file=sys.stderr)
        sys.exit(4)
    entry[verb] = [a for a in args[2:] if a != ""]
    save()
elif verb == "flush-caches":
    if verb == os.environ.get("FAKE_RESOLVECTL_FAIL"):
        print("Failed to flush caches", file=sys.stderr)
        sys.exit(4)
    state["flushes"] = state.get("flushes", 0) + 1
    save()
else:
    print("Unknown command verb %s." % verb, file=sys.stderr)
    sys.exit(1)
