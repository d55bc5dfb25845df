#!/usr/bin/python3
"""Drives the client's main road under Xvfb like a user: real pointer and keyboard
events through xdotool; the client's read-only inspection socket says where each
control is and what the window shows. One line per step with its time; exit 0 only
when every step did what it should."""

import argparse
import os
import socket
import subprocess
import sys
import time


class Ui:
    def __init__(self, path, display):
        self.path = path
        self.display = display
        self.sock = None

    def ask(self, request):
        for _ in range(2):
            try:
                if self.sock is None:
                    self.sock = socket.socket(socket.AF_UNIX)
                    self.sock.connect(self.path)
                    self.file = self.sock.makefile("rwb")
                self.file.write((request + "\n").encode())
                self.file.flush()
                return self.file.readline().decode().rstrip("\n")
            except OSError:
                self.sock = None
                time.sleep(0.2)
        return "error no client"

    def xdo(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(["xdotool", *args], env=env, check=True, stdout=subprocess.DEVNULL)

if os.environ.get("EXPLORE"):
    time.sleep(900)
