#!/usr/bin/python3
"""Prints a loopback TCP port that nothing listens on right now."""
import socket

s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
