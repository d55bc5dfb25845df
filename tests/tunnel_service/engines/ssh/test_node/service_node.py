#!/usr/bin/python3
"""Test service node: an SSH server that speaks the "tun-l3-v2" channel.

Accepts one client public key for the user "yarv-client", opens the channel and
moves framed IPv4 packets (2-byte big-endian length, then the packet) between
the channel and a TUN device of its own namespace. It can misbehave on demand
(--mode) so that every failure of the client can be provoked.

Prints "ready port=<port> hostkey=<ssh-ed25519 text>" on stdout once listening.
Events go to --log (one line each) so tests can check what the node saw.
"""

import argparse
import fcntl
import io
import logging
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import paramiko
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000

MODES = (
    "normal",
    "wrong-host-key",  # serves another host key than the one it announces
    "refuse-key",  # refuses every client key
    "refuse-channel",  # refuses the "tun-l3-v2" channel
    "silent",  # accepts TCP and never says a word
    "bad-banner",  # answers with a line that is not an SSH banner, then closes
    "eof",  # sends EOF right after the channel opened
    "frame-len-0",  # a frame of length 0
    "frame-len-2049",  # a frame of length 2049
    "malformed",  # a frame whose packet is not well-formed IPv4
    "channel-close",  # closes the whole connection after the channel opened
    "bulk-sink",  # plain channel: discards what it gets (benchmark baseline)
    "bulk-source",  # plain channel: sends --bulk-bytes bytes, then EOF
    "echo",  # sends back every byte of the "tun-l3-v2" channel, frames untouched
)

log_lock = threading.Lock()
log_file = None


def event(text):
    with log_lock:
        if log_file:
            log_file.write(text + "\n")
            log_file.flush()


class EventHandler(logging.Handler):
    def emit(self, record):
        msg = record.getMessage()
        if "Disconnect" in msg or "disconnect" in msg:
            event("paramiko: " + msg)


def make_host_key():
    private = ed25519.Ed25519PrivateKey.generate()
    text = private.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.OpenSSH, serialization.NoEncryption()
    ).decode()
    return paramiko.Ed25519Key(file_obj=io.StringIO(text))


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    ifr = struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI)
    fcntl.ioctl(fd, TUNSETIFF, ifr)
    return fd


class Server(paramiko.ServerInterface):
    def __init__(self, args):
        self.args = args
        self.channel_ready = threading.Event()

    def client_key(self):
        # A key file is read at each sign-in, so whoever writes it can let a new client in.
        if self.args.client_key_file:
            try:
                with open(self.args.client_key_file) as f:
                    return f.read().strip()
            except OSError:
                return ""
        return self.args.client_key.strip()

    def get_allowed_auths(self, username):
        return "publickey"

    def check_auth_publickey(self, username, key):
        offered = key.get_name() + " " + key.get_base64()
        event("auth user=%s key=%s" % (username, offered))
        if self.args.mode == "refuse-key":
            return paramiko.AUTH_FAILED
        if username == "yarv-client" and offered == self.client_key():
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        event("channel kind=%s" % kind)
        if self.args.mode == "refuse-channel":
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
        if kind == "tun-l3-v2" or (kind == "session" and self.args.mode.startswith("bulk")):
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_UNKNOWN_CHANNEL_TYPE


def frames_from(buffer):
    """Splits complete frames off the front of buffer; returns (packets, rest)."""
    packets = []
    pos = 0
    while len(buffer) - pos >= 2:
        (length,) = struct.unpack_from(">H", buffer, pos)
        if len(buffer) - pos < 2 + length:
            break
        packets.append(bytes(buffer[pos + 2 : pos + 2 + length]))
        pos += 2 + length
    return packets, buffer[pos:]


def pump(chan, tun_fd, stop):
    """Moves packets both ways until the channel or the node ends."""

    def channel_to_tun():
        buffer = b""
        while not stop.is_set():
            try:
                data = chan.recv(65536)
            except Exception:
                break
            if not data:
                event("channel eof from client")
                break
            packets, buffer = frames_from(buffer + data)
            for packet in packets:
                try:
                    os.write(tun_fd, packet)
                except OSError:
                    pass
        stop.set()

    thread = threading.Thread(target=channel_to_tun, daemon=True)
    thread.start()
    os.set_blocking(tun_fd, False)
    while not stop.is_set():
        ready, _, _ = select.select([tun_fd], [], [], 0.2)
        if not ready:
            continue
        out = []
        size = 0
        # Several packets per channel write keep the node from being the bottleneck.
        while size < 30000:
            try:
                packet = os.read(tun_fd, 65536)
            except BlockingIOError:
                break
            if packet[0] >> 4 != 4:
                continue
            out.append(struct.pack(">H", len(packet)) + packet)
            size += len(packet) + 2
        if out:
            try:
                chan.sendall(b"".join(out))
            except Exception:
                break
    stop.set()
    thread.join(1)


def misbehave_after_open(mode, chan, transport):
    if mode == "eof":
        chan.shutdown_write()
        event("sent eof")
    elif mode == "frame-len-0":
        chan.sendall(b"\x00\x00")
    elif mode == "frame-len-2049":
        chan.sendall(b"\x08\x01")
    elif mode == "malformed":
        packet = bytearray(20)
        packet[0] = 0x60  # version 6 in a frame
        chan.sendall(struct.pack(">H", 20) + bytes(packet))
    elif mode == "channel-close":
        transport.sock.shutdown(socket.SHUT_RDWR)
        transport.sock.close()


def serve_connection(conn, args, host_key, tun_fd):
    if args.mode == "bad-banner":
        event("bad banner")
        conn.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
        conn.close()
        return
    if args.mode == "silent":
        event("silent connection")
        while True:
            try:
                if not conn.recv(4096):
                    break
            except OSError:
                break
        return
    transport = paramiko.Transport(conn)
    transport.add_server_key(host_key)
    server = Server(args)
    try:
        transport.start_server(server=server)
    except Exception as exc:
        event("handshake failed: %s" % exc)
        return
    chan = transport.accept(20)
    if chan is None:
        event("no channel")
        while transport.is_active():
            time.sleep(0.1)
        event("transport ended")
        return
    event("channel open")
    if args.mode == "bulk-sink":
        total = 0
        while True:
            data = chan.recv(1 << 20)
            if not data:
                break
            total += len(data)
        event("bulk received %d" % total)
        chan.close()
        return
    if args.mode == "echo":
        while True:
            try:
                data = chan.recv(65536)
            except Exception:
                break
            if not data:
                event("channel eof from client")
                break
            try:
                chan.sendall(data)
            except Exception:
                break
        chan.close()
        return
    if args.mode == "bulk-source":
        block = b"\x55" * args.bulk_chunk
        left = args.bulk_bytes
        while left > 0:
            n = min(left, len(block))
            chan.sendall(block[:n])
            left -= n
        chan.shutdown_write()
        while transport.is_active() and not chan.closed:
            time.sleep(0.05)
        return
    if args.mode not in ("normal", "wrong-host-key"):
        misbehave_after_open(args.mode, chan, transport)
        while transport.is_active():
            time.sleep(0.1)
        event("transport ended")
        return
    stop = threading.Event()
    pump(chan, tun_fd, stop)
    event("pump ended")
    transport.close()


def main():
    global log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", default="0.0.0.0")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--client-key", default="", help='"ssh-ed25519 <base64>" of the one client key')
    parser.add_argument("--client-key-file", default="", help="file holding the client key, read at each sign-in")
    parser.add_argument("--mode", choices=MODES, default="normal")
    parser.add_argument("--tun", default="", help="TUN device to create")
    parser.add_argument("--tun-address", default="", help="address/prefix of the TUN device")
    parser.add_argument("--bulk-bytes", type=int, default=0)
    parser.add_argument("--bulk-chunk", type=int, default=32768, help="bytes per channel message")
    parser.add_argument("--log", default="")
    args = parser.parse_args()

    if args.log:
        log_file = open(args.log, "a")
    handler = EventHandler()
    logging.getLogger("paramiko").addHandler(handler)
    logging.getLogger("paramiko").setLevel(logging.INFO)

    tun_fd = None
    if args.tun:
        tun_fd = open_tun(args.tun)
        if args.tun_address:
            subprocess.run(["ip", "addr", "add", args.tun_address, "dev", args.tun], check=True)
        subprocess.run(["ip", "link", "set", args.tun, "up"], check=True)

    announced = make_host_key()
    served = make_host_key() if args.mode == "wrong-host-key" else announced

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, args.port))
    listener.listen(8)
    port = listener.getsockname()[1]
    sys.stdout.write("ready port=%d hostkey=%s %s\n" % (port, announced.get_name(), announced.get_base64()))
    sys.stdout.flush()

    while True:
        conn, peer = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        event("accepted %s:%d" % peer)
        threading.Thread(target=serve_connection, args=(conn, args, served, tun_fd), daemon=True).start()


if __name__ == "__main__":
    main()
