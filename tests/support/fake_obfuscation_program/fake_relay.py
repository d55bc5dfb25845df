#!/usr/bin/python3
# Stands in for the obfuscation relay: records its pid and argv, then sleeps.
#   FAKE_RELAY_LOG          appends one JSON line {"pid": ..., "argv": [...]}, once ready
#   FAKE_RELAY_IGNORE_TERM  when set, SIGTERM is ignored
import json
import os
import signal
import sys
import time

if os.environ.get("FAKE_RELAY_IGNORE_TERM"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
log = os.environ.get("FAKE_RELAY_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps({"pid": os.getpid(), "argv": sys.argv[1:]}) + "\n")
time.sleep(600)
